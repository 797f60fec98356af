// Throughput of the scanner's transformation: rules, then the order grammar.
//
//   build/bench/scan_throughput [--rounds 5]
//
// Runs a mix of group messages (orders, chat, Vietnamese and Russian text, one long post)
// through the transformation with ten rules, compiled once as the listener keeps them, for
// about a second of this process's CPU time per round (the machine may be shared, so wall
// time would measure the neighbours). Prints each round, then ends with one line (the
// median round):
//   scan_msgs_per_s=A
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "scanner/scan_transform.hpp"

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

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[++i]));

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
    std::printf("scan_msgs_per_s=%.0f\n", rates[rates.size() / 2]);
    return 0;
}
