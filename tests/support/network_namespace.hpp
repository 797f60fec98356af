#pragma once
// Runs a piece of a test in a forked child inside a network namespace of its own, with
// loopback up and the given addresses on it: the test may use public-looking addresses and
// real network code while nothing can leave this machine. POSIX only.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class NamespaceRun
{
    Passed,
    Failed,
    NoNamespace,
    NoIpTool
};

// `body` runs in the child and returns 0 on success; its exit ends the child.
NamespaceRun run_in_network_namespace(const std::vector<std::string>& addresses,
                                      const std::function<int()>& body);

// Why the run could not happen, worded so that the test script recognises a lost namespace
// test; nothing when it ran.
std::optional<std::string> namespace_skip_reason(NamespaceRun run);

// Inside `body`: fails the child with the condition's text on stderr.
#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "inside the namespace: %s failed (line %d)\n", #cond, __LINE__);  \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)
