// The scanner's speed: throughput of the transformation (rules, then the order grammar), and
// the time from a new-message update to the signal file.
//
//   build/bench/scan_throughput [--rounds 5] [--messages 200]
//
// Throughput: a mix of group messages (orders, chat, Vietnamese and Russian text, one long
// post) through the transformation with ten rules, compiled once as the listener keeps them,
// for about a second of this process's CPU time per round (the machine may be shared, so
// wall time would measure the neighbours); the median round counts.
//
// Update to file: the Telegram service on the scripted TDLib stand-in (no network), logged
// in, the scanner applied with the same rules and nothing chosen; one message at a time is
// delivered by the stand-in and timed until write_signal_v3 has written mt_signal.txt into
// a temporary folder; the median counts. Ends with one line:
//   scan_msgs_per_s=A scan_to_file_ms=B
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "scanner/scan_service.hpp"
#include "scanner/scan_transform.hpp"
#include "signal/signal_file_writer.hpp"
#include "telegram/telegram_service.hpp"
#include "terminals/terminal_registry.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const std::vector<ScanRule> RULES = {{"vàng", "vàng", "XAUUSD"},
                                     {"gold", "gold", "XAUUSD"},
                                     {"mua", "mua", "BUY"},
                                     {"bán", "bán", "SELL"},
                                     {"dầu", "dầu", "USOIL"},
                                     {"bạc", "bạc", "XAGUSD"},
                                     {"SL:", "SL:", ""},
                                     {"TP:", "TP:", ""},
                                     {"🔥", "🔥", ""},
                                     {"золото", "золото", "XAUUSD"}};

const std::vector<std::string> MESSAGES = {
    "12345 BUY GOLD 100 200",
    "Sell eurusd now",
    "🔥 Anh em vào lệnh: 777 mua vàng 30 60 chúc may mắn!",
    "Trade closed, +50 pips",
    "XAUUSD looks strong, waiting for a pullback before entry",
    "Сигнал: 555 SELL золото SL: 40 TP: 80 удачи!",
    "Buy limit XAUUSD 2350",
    "Good morning everyone. Today the market opens with high volatility after the news; "
    "please manage your risk, keep the lot small and do not chase the price. We will post "
    "the signals of the day in this group as soon as the setup is confirmed on H1 and M15. "
    "Thank you for following the channel and see you in the next session!",
};

template <class Rules> double round_rate(const Rules& rules, std::size_t& checksum)
{
    const auto start = cpu_seconds();
    std::size_t messages = 0;
    auto now = start;
    while (now < start + 1.0) {
        for (int batch = 0; batch < 1000; ++batch) {
            for (const auto& message : MESSAGES) {
                const auto signal = parse_tg_scan_message(message, rules);
                checksum +=
                    signal ? signal->symbol.size() + static_cast<std::size_t>(signal->tp) : 1;
            }
            messages += MESSAGES.size();
        }
        now = cpu_seconds();
    }
    return static_cast<double>(messages) / (now - start);
}

// Tells when each signal has been written.
class TimedSink : public SignalSink
{
public:
    explicit TimedSink(SignalFileWriter& writer)
        : writer_(writer)
    {
    }
    std::string next_signal_id() override { return writer_.next_signal_id(); }
    int write_signal_v3(const ParsedSignal& signal) override
    {
        const int n = writer_.write_signal_v3(signal);
        {
            std::lock_guard lock(written_mutex_);
            ++written_;
        }
        written_cv_.notify_all();
        return n;
    }
    bool wait_for(int count)
    {
        std::unique_lock lock(written_mutex_);
        return written_cv_.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return written_ >= count; });
    }

private:
    SignalFileWriter& writer_;
    std::mutex written_mutex_; // guards written_
    std::condition_variable written_cv_;
    int written_ = 0;
};

bool wait_login(std::function<bool(TelegramSession::Done)> start)
{
    auto promise = std::make_shared<std::promise<LoginResult>>();
    auto future = promise->get_future();
    if (!start([promise](const LoginResult& r) { promise->set_value(r); }))
        return false;
    return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
           future.get().outcome != LoginOutcome::Failed;
}

// The median milliseconds from update to file, or a negative value when it failed.
double update_to_file_ms(int messages)
{
    void* stand_in = ::dlopen(TDJSON_STAND_IN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!stand_in) {
        std::fprintf(stderr, "cannot load the stand-in: %s\n", ::dlerror());
        return -1;
    }
    using Control = const char* (*)(const char*);
    const auto control = reinterpret_cast<Control>(::dlsym(stand_in, "tdjson_stand_in_control"));
    const nlohmann::json script = {
        {"reset",
         {{"account", {{"phone", "+15550001111"}, {"code", "24680"}, {"id", 777000}}},
          {"chats", {{{"kind", "supergroup"}, {"raw_id", 1234567890}, {"title", "Gold"}}}}}}};
    control(script.dump().c_str());

    const auto dir =
        fs::temp_directory_path() / ("velquor-scan-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "work");
    double median = -1;
    {
        std::ostringstream quiet;
        ConsoleLog console(quiet);
        AppLogger logger;
        TerminalRegistry terminals;
        SignalFileWriter writer(
            SignalFolders{dir / "work", [] { return std::optional<fs::path>(); }}, terminals,
            console, logger);
        TimedSink sink(writer);
        TelegramServiceSettings settings;
        settings.library = fs::path(TDJSON_STAND_IN_PATH);
        settings.working_dir = dir;
        settings.api_id = "12345";
        settings.api_hash = "0123456789abcdef0123456789abcdef";
        TelegramService telegram(settings, console);
        ScanService scan(telegram, sink, console, dir / "zorq_tg_scan.json");
        auto& session = telegram.session();
        if (!wait_login([&](auto done) {
                return session.tg_send_code("+15550001111", done).has_value();
            }) ||
            !wait_login([&](auto done) { return session.tg_verify_code("24680", "", done); })) {
            std::fprintf(stderr, "login on the stand-in failed\n");
            return -1;
        }
        scan.set_scan_all_chats(true); // the messages come from a chat nobody chose
        scan._tg_scan_apply(RULES);
        std::vector<double> times;
        for (int i = 0; i < messages; ++i) {
            const nlohmann::json incoming = {
                {"incoming",
                 {{"chat_id", -1001234567890},
                  {"text", MESSAGES[static_cast<std::size_t>(i) % 3]}}}};
            const auto start = Clock::now();
            control(incoming.dump().c_str());
            if (!sink.wait_for(i + 1)) {
                std::fprintf(stderr, "message %d was not written\n", i);
                return -1;
            }
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        median = times[times.size() / 2];
        std::printf("update to file: p50 %.3f ms, p90 %.3f ms, max %.3f ms\n", median,
                    times[times.size() * 9 / 10], times.back());
    }
    fs::remove_all(dir);
    return median;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    int messages = 200;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::max(1, std::atoi(argv[++i]));
    }

    const CompiledScanRules rules(RULES);
    std::size_t checksum = 0;
    std::vector<double> rates;
    for (int r = 0; r < rounds; ++r) {
        rates.push_back(round_rate(rules, checksum));
        std::printf("round %d: %.0f messages/s\n", r + 1, rates.back());
    }
    std::sort(rates.begin(), rates.end());
    std::printf("rules compiled for each message: %.0f messages/s\n", round_rate(RULES, checksum));
    std::printf("(checksum %zu)\n", checksum);
    const double to_file = update_to_file_ms(messages);
    std::printf("scan_msgs_per_s=%.0f scan_to_file_ms=%.3f\n", rates[rates.size() / 2], to_file);
    return to_file < 0 ? 1 : 0;
}
