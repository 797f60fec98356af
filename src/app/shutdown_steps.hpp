#pragma once

#include <functional>
#include <span>
#include <string_view>

class ConsoleLog;

// One step of the exit, named as the console line of its failure names it.
struct ShutdownStep
{
    std::string_view name;
    std::function<void()> run; // empty: nothing to do
};

// Runs every step in order, whatever became of the ones before: a step that throws is told
// in one console line naming it and the error, and the next one runs. Returns how many
// failed; never throws.
int run_shutdown_steps(std::span<const ShutdownStep> steps, ConsoleLog& console);
