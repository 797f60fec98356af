#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/http_client.hpp"
#include "relay/slave_queues.hpp"
#include "signal/alert_forwarder.hpp"

class ConsoleLog;

inline constexpr std::size_t MAX_SLAVE_ACCOUNTS = 20;
inline constexpr const char* MULTI_ACCOUNT_FILE = "zorq_multi_account.json";
inline constexpr const char* STATUS_CONNECTED = "connected";
inline constexpr const char* STATUS_DISCONNECTED = "disconnected";
inline constexpr const char* STATUS_UNKNOWN = "unknown";

// The status record of one row.
struct SlaveRecord
{
    std::string url; // the row's URL when the record was made; informational
    std::string status = STATUS_UNKNOWN;

    bool operator==(const SlaveRecord&) const = default;
};

enum class CheckOutcome
{
    Connected,
    Offline,
    Error
};

struct SlaveRelaySettings
{
    HttpClientSettings http;
    std::filesystem::path config_file = MULTI_ACCOUNT_FILE;
    std::chrono::milliseconds check_all_step{500};
    // Per slave: alerts being sent at once, and alerts waiting behind them; beyond that an
    // alert is dropped for that slave.
    std::size_t max_in_flight = 4;
    std::size_t max_waiting = 100;
    // Clock of the reports of dropped alerts (one per slave per minute).
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// "/ping" address of a slave, from a non-empty row URL.
std::string health_check_address(std::string_view row_url);
// "/webhook" address of a slave, from a non-empty row URL.
std::string relay_address(std::string_view row_url);
// connected / offline / error from the answer to a ping.
CheckOutcome decide_check_outcome(const HttpResult& result);

// The rows to relay to, as relay addresses in row order: rows with a URL whose record is
// missing or "connected".
std::vector<std::string> relay_targets(const std::vector<std::string>& row_urls,
                                       const std::vector<SlaveRecord>& records);

// Parses the file's text; nothing, with the reason in *error, when it is not JSON, repeats a
// key, or holds anything but a list of slave objects with text members.
std::optional<std::vector<SlaveRecord>> parse_multi_account_config(std::string_view text,
                                                                   std::string* error = nullptr);
// The file's text for these rows and records: only rows with a URL, in row order.
std::string format_multi_account_config(const std::vector<std::string>& row_urls,
                                        const std::vector<SlaveRecord>& records);

// The slave list (row URLs and status records), its file, health checks and the relay of
// alerts to slaves. The list is guarded by one lock, so the UI thread may edit rows while
// relays and checks read copies of it. Requests run on the relay's own HTTP client thread,
// every slave at its own pace; destroying the relay abandons those still running.
class SlaveRelay : public AlertForwarder
{
public:
    SlaveRelay(SlaveRelaySettings settings, ConsoleLog& console);
    ~SlaveRelay() override;
    SlaveRelay(const SlaveRelay&) = delete;
    SlaveRelay& operator=(const SlaveRelay&) = delete;

    // The file: load replaces the records (an unreadable file gives none); save writes the
    // current rows and records, and says a failure on the console and returns its text.
    void _load_multi_account_config();
    std::optional<std::string> _save_multi_account_config();
    // Why the file could not be read; relaying stays off until a save replaces it.
    std::optional<std::string> config_problem() const;
    // One row per loaded record, holding its URL (the headless server has no tab).
    void use_records_as_rows();

    // Rows: only ever added. The text is stored as typed; the row URL is it trimmed.
    std::size_t add_row(std::string text = {});
    void set_row_text(std::size_t row, std::string text);
    std::size_t row_count() const;
    std::string row_url(std::size_t row) const;
    std::vector<SlaveRecord> records() const;

    // Empties every row and drops every record.
    void clear_all();
    // Empties one row and forgets its record's status.
    void clear_row(std::size_t row);
    // Applies a check's outcome to the records.
    void apply_outcome(std::size_t row, CheckOutcome outcome);
    int connected_count() const;
    int filled_row_count() const;

    // The rows to check and when, relative to now: row i at i x check_all_step.
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> check_all_schedule() const;

    // Pings a row URL and decides the outcome; blocks (never call it from a done below).
    CheckOutcome check_url(const std::string& row_url);
    // Pings the row and hands the outcome to done, on the relay's thread. Returns false,
    // without calling done, when the row has no URL.
    bool start_check(std::size_t row, std::function<void(CheckOutcome)> done);

    // _forward_to_slaves: returns at once. Each slave to relay to gets one copy of the alert,
    // sent with `via` as X-Velquor-Via; slaves do not wait for one another. The number of
    // slaves it was sent or queued to (not those whose queue was full).
    int forward(const std::string& message, const RelayChain& via) override;
    int _forward_to_slaves(const std::string& message, const RelayChain& via)
    {
        return forward(message, via);
    }

    // Waits until no alert is in flight or waiting and no check runs; false when the time
    // ran out. For tests and tools.
    bool wait_idle(std::chrono::milliseconds limit);

    const SlaveRelaySettings& settings() const { return settings_; }

    // How a relayed alert fared at one slave: its relay address (token hidden), whether
    // the slave took it, and a short text. Called on the client's thread.
    using RelayOutcome =
        std::function<void(const std::string& address, bool ok, const std::string& text)>;
    // Any thread; empty removes it. Not called again once this returns.
    void set_on_relayed(RelayOutcome hook);

private:
    void send(const std::string& address, const QueuedAlert& alert);
    // On the client's thread.
    void sent(const std::string& address, const HttpResult& result);
    void report(const std::string& address, const HttpResult& result);
    void check_ended();

    SlaveRelaySettings settings_;
    ConsoleLog& console_;

    mutable std::mutex list_mutex_; // guards row_texts_, records_ and config_error_
    std::vector<std::string> row_texts_;
    std::vector<SlaveRecord> records_;
    std::optional<std::string> config_error_; // the file could not be read

    std::mutex work_mutex_; // guards queues_ and checks_running_
    std::condition_variable idle_;
    SlaveQueues queues_;
    std::size_t checks_running_ = 0;

    std::mutex hook_mutex_; // guards on_relayed_
    RelayOutcome on_relayed_;

    // Last: its thread stops before the members its callbacks use go away.
    AsyncHttpClient client_;
};
