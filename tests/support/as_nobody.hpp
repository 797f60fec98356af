#pragma once

#include <functional>

// Runs `fn` on a thread of its own whose file accesses are checked as user nobody's, so that
// a folder of root's refuses it what it would refuse a user (root passes every check). The
// rest of the process keeps its identity. False, without running `fn`, where that cannot be
// had: not root, or not Linux.
bool run_as_nobody(const std::function<void()>& fn);
