/*
 * Forks a child, moves it into a new network namespace, configures loopback there and runs the
 * test body. The child's exit code is the one thing passed back, and the parent maps it to a
 * NamespaceRun. The parent's own network stays untouched.
 */
#include "support/network_namespace.hpp"

#include <cstdlib>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit codes of the child for the two reasons it cannot run.
constexpr int NO_NAMESPACE = 77;
// The body must not return 77 or 78, or its failure would be taken for a missing prerequisite.
constexpr int NO_IP_TOOL = 78;

int run_child(const std::vector<std::string>& addresses, const std::function<int()>& body)
{
    // A new namespace starts with loopback down and no other interfaces, hence the setup that
    // follows.
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET)");
        return NO_NAMESPACE;
    }
    std::string setup = "ip link set lo up";
    for (const auto& address : addresses)
        setup += " && ip addr add " + address + "/32 dev lo";
    // The commands are joined with &&, so the first one to fail stops the rest and gives a nonzero
    // result.
    if (std::system(setup.c_str()) != 0)
        return NO_IP_TOOL;
    return body();
}

} // namespace

NamespaceRun run_in_network_namespace(const std::vector<std::string>& addresses,
                                      const std::function<int()>& body)
{
    // Empties the stdio buffers first, so that the child does not inherit pending output and print
    // it again.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return NamespaceRun::Failed;
    if (child == 0)
        std::_Exit(run_child(addresses, body));
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return NamespaceRun::Failed;
    switch (WEXITSTATUS(status)) {
    case 0:
        return NamespaceRun::Passed;
    case NO_NAMESPACE:
        return NamespaceRun::NoNamespace;
    case NO_IP_TOOL:
        return NamespaceRun::NoIpTool;
    default:
        return NamespaceRun::Failed;
    }
}

std::optional<std::string> namespace_skip_reason(NamespaceRun run)
{
    switch (run) {
    case NamespaceRun::NoNamespace:
        return "no network namespace rights here (unshare -n refused)";
    case NamespaceRun::NoIpTool:
        return "`ip` could not set up loopback in the namespace (iproute2 missing?)";
    // Passed and Failed both give nothing, so the caller still has to check for Failed.
    default:
        return std::nullopt;
    }
}
