// The alert history's writer alone: records handed over as fast as one thread can, written
// in the writer's own batches to a real file.
//
//   build/bench/history_insert [--alerts 200000] [--dir DIR]
//
// Two runs, each on a fresh file in a scratch folder (under DIR, say /dev/shm, when given):
// alerts alone, then alerts as the webhook hands them over (the alert, then its terminal
// count, then its relay and forward counts). The queue holds at most 50,000 records, so the
// records go in rounds of 10,000, each flushed before the next. Ends with one line:
//   history_inserts_per_s=A history_alerts_with_counts_per_s=B batches=N file_mb=M
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

#include "history/history_writer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t ROUND = 10'000;

struct Run
{
    double per_second = 0;
    std::uint64_t batches = 0;
    double file_mb = 0;
};

Run run(const fs::path& folder, long alerts, bool with_counts)
{
    fs::create_directories(folder);
    HistorySettings settings;
    settings.file = folder / HISTORY_FILE;
    HistoryWriter writer(settings, [](const HistoryProblem& p) { std::cerr << p.text << "\n"; });
    writer.start();
    if (!writer.wait_opened(std::chrono::seconds(30)) ||
        writer.state() != HistoryWriter::State::Open)
        throw std::runtime_error("the history did not open");
    writer.wait_idle(std::chrono::seconds(30));

    ParsedSignal signal;
    signal.close_comment = "7781";
    signal.open_action = "SELL";
    signal.open_lot = 0.25;
    signal.open_comment = "7782";
    signal.symbol = "GBPUSD";
    signal.price = 1.271;
    signal.sl = 300;
    signal.tp = 450;
    const std::string text = "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9";
    const auto start = Clock::now();
    const auto base = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    for (long i = 0; i < alerts;) {
        for (std::size_t n = 0; n < ROUND && i < alerts; ++n, ++i) {
            const auto id = std::to_string(base + i);
            signal._signal_id = id;
            if (!writer.add_alert(make_alert_record(
                    signal, {AlertSource::Webhook, "203.0.113.7", text}, base + i)))
                throw std::runtime_error("a record was refused");
            if (with_counts) {
                writer.set_counts({id, 6, std::nullopt, std::nullopt});
                writer.set_counts({id, std::nullopt, 2, 1});
            }
        }
        if (!writer.flush(std::chrono::seconds(60)))
            throw std::runtime_error("the writer fell behind");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Run result;
    result.per_second = static_cast<double>(alerts) / seconds;
    result.batches = writer.figures().batches;
    writer.close(std::chrono::seconds(60));
    result.file_mb = static_cast<double>(fs::file_size(settings.file)) / (1024.0 * 1024.0);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    long alerts = 200'000;
    fs::path parent = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--alerts" && i + 1 < argc)
            alerts = std::stol(argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else {
            std::cerr << "usage: history_insert [--alerts N] [--dir DIR]\n";
            return 2;
        }
    }
    const auto folder = parent / ("velquor-history-bench-" + std::to_string(::getpid()));
    try {
        const auto alone = run(folder / "alone", alerts, false);
        const auto counted = run(folder / "counted", alerts, true);
        std::printf("history_inserts_per_s=%.0f history_alerts_with_counts_per_s=%.0f batches=%llu "
                    "file_mb=%.1f\n",
                    alone.per_second, counted.per_second,
                    static_cast<unsigned long long>(alone.batches), alone.file_mb);
    } catch (const std::exception& e) {
        std::cerr << "history_insert: " << e.what() << "\n";
        fs::remove_all(folder);
        return 1;
    }
    fs::remove_all(folder);
    return 0;
}
