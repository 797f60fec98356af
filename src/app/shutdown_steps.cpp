#include "app/shutdown_steps.hpp"

#include <exception>
#include <optional>
#include <string>

#include "base/console_log.hpp"

namespace {

// What the step threw, or nothing when it ended normally.
std::optional<std::string> failure_of(const std::function<void()>& step)
{
    try {
        step();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("an unknown error");
    }
}

} // namespace

int run_shutdown_steps(std::span<const ShutdownStep> steps, ConsoleLog& console)
{
    int failed = 0;
    for (const auto& step : steps) {
        if (!step.run)
            continue;
        const auto error = failure_of(step.run);
        if (!error)
            continue;
        ++failed;
        console.log_message("❌ At exit, " + std::string(step.name) + " failed: " + *error, "ERROR");
    }
    return failed;
}
