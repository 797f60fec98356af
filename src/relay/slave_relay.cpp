#include "relay/slave_relay.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/console_log.hpp"
#include "base/json_input.hpp"
#include "base/settings_file.hpp"
#include "base/text.hpp"
#include "base/url_token.hpp"

namespace {

// Only a real scheme counts: a host such as "httpbin.local" still needs one.
bool has_http_scheme(std::string_view url)
{
    const auto head = text::to_lower_ascii(url.substr(0, 8));
    return head.starts_with("http://") || head.starts_with("https://");
}

std::string with_scheme(std::string_view row_url)
{
    return has_http_scheme(row_url) ? std::string(row_url) : "http://" + std::string(row_url);
}

void strip_trailing_slashes(std::string& url)
{
    // Stops at an empty string, so a text made of slashes alone is handled too.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
}

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

} // namespace

std::string health_check_address(std::string_view row_url)
{
    // From here on "://" is sure to be found, which the search for the authority depends on.
    std::string url = with_scheme(row_url);
    const auto authority = url.find("://") + 3;
    // Index of the first character after the host and port. With no path, query or fragment,
    // find_first_of() gives npos and min() turns it into the length.
    const auto path = std::min(url.find_first_of("/?#", authority), url.size());
    // A pasted address with a secret keeps only its origin: deleting "/webhook" would
    // leave the secret in the path.
    if (url_carries_token(url))
        return url.substr(0, path) + "/ping";
    // Only the path loses "/webhook": a host named webhook.example.com keeps its name.
    static constexpr std::string_view webhook = "/webhook";
    for (auto pos = url.find(webhook, path); pos != std::string::npos; pos = url.find(webhook, pos))
        url.erase(pos, webhook.size());
    strip_trailing_slashes(url);
    return url + "/ping";
}

std::string relay_address(std::string_view row_url)
{
    std::string url = with_scheme(row_url);
    // The slave's own address with its secret is posted to as pasted.
    if (url_carries_token(url))
        return url;
    strip_trailing_slashes(url);
    if (!url.ends_with("/webhook"))
        url += "/webhook";
    return url;
}

// Offline means that no connection came about. Everything else short of a 200 answer whose JSON
// object has "status" equal to the string "ok" is an Error, so some other server answering at that
// address does not pass as a slave.
CheckOutcome decide_check_outcome(const HttpResult& result)
{
    if (made_no_connection(result.failure))
        return CheckOutcome::Offline;
    if (!result.answered())
        return CheckOutcome::Error;
    if (result.status != 200)
        return CheckOutcome::Error;
    const auto body = parse_outside_json(result.body);
    // Also catches a body that is not JSON at all, since a discarded value is no object.
    if (!body.is_object())
        return CheckOutcome::Error;
    const auto status = body.find("status");
    if (status == body.end() || !status->is_string() || status->get<std::string>() != "ok")
        return CheckOutcome::Error;
    return CheckOutcome::Connected;
}

std::vector<std::string> relay_targets(const std::vector<std::string>& row_urls,
                                       const std::vector<SlaveRecord>& records)
{
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < row_urls.size(); ++i) {
        const auto url = text::trim(row_urls[i]);
        if (url.empty())
            continue;
        // A row beyond the end of the records has not been given a status and is still a target.
        // With three rows and one disconnected record, row 0 is left out and rows 1 and 2 get the
        // alert.
        if (i < records.size() && records[i].status != STATUS_CONNECTED)
            continue;
        targets.push_back(relay_address(url));
    }
    return targets;
}

namespace {

// {"slaves": [{"url": "...", "status": "..."}, ...]}: either member of an entry may be
// missing; anything else is an error on the file.
std::optional<std::vector<SlaveRecord>> take_slaves(SettingsFile& file, std::string* error)
{
    std::vector<SlaveRecord> records;
    if (const auto* slaves = file.find("slaves")) {
        bool good = slaves->is_array();
        if (good)
            for (const auto& entry : *slaves) {
                SlaveRecord record;
                good = entry.is_object();
                for (auto [key, field] :
                     {std::pair{"url", &record.url}, std::pair{"status", &record.status}}) {
                    if (!good)
                        break;
                    if (const auto it = entry.find(key); it != entry.end()) {
                        good = it->is_string();
                        if (good)
                            *field = it->template get<std::string>();
                    }
                }
                if (!good)
                    break;
                records.push_back(std::move(record));
            }
        if (!good)
            file.fail("slaves", "a list of {\"url\": \"...\", \"status\": \"...\"}");
    }
    if (file.error()) {
        if (error)
            *error = *file.error();
        return std::nullopt;
    }
    return records;
}

} // namespace

std::optional<std::vector<SlaveRecord>> parse_multi_account_config(std::string_view text,
                                                                   std::string* error)
{
    auto file = SettingsFile::parse(text, MULTI_ACCOUNT_FILE);
    return take_slaves(file, error);
}

std::string format_multi_account_config(const std::vector<std::string>& row_urls,
                                        const std::vector<SlaveRecord>& records)
{
    auto slaves = nlohmann::ordered_json::array();
    // i counts blank rows too, because records pair with rows by position: if row 0 is blank, row
    // 1 still takes records[1]. Only the output leaves blank rows out.
    for (std::size_t i = 0; i < row_urls.size(); ++i) {
        const auto url = trimmed(row_urls[i]);
        if (url.empty())
            continue;
        slaves.push_back(
            {{"url", url}, {"status", i < records.size() ? records[i].status : STATUS_UNKNOWN}});
    }
    nlohmann::ordered_json doc{{"slaves", std::move(slaves)}};
    // With replace, bytes that are not valid UTF-8 become a substitute character. The default
    // would throw, and _save_multi_account_config() formats before its try block.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// queues_ and client_ read settings_, not the moved-from parameter. Members are initialised in the
// order of their declaration, so settings_ must be declared ahead of both.
SlaveRelay::SlaveRelay(SlaveRelaySettings settings, ConsoleLog& console)
    : settings_(std::move(settings))
    , console_(console)
    , queues_(settings_.max_in_flight, settings_.max_waiting)
    , client_(settings_.http)
{
}

SlaveRelay::~SlaveRelay() = default;

void SlaveRelay::_load_multi_account_config()
{
    auto file = SettingsFile::read(settings_.config_file);
    std::string error;
    auto loaded = take_slaves(file, &error);
    if (!loaded)
        console_.log_message("❌ " + error +
                                 ". Relaying to slaves is off until the file is corrected or the "
                                 "slave list is saved again (the file is then kept aside).",
                             "ERROR");
    std::lock_guard lock(list_mutex_);
    records_ = loaded ? std::move(*loaded) : std::vector<SlaveRecord>{};
    config_error_ = loaded ? std::nullopt : std::optional<std::string>(error);
}

std::optional<std::string> SlaveRelay::config_problem() const
{
    std::lock_guard lock(list_mutex_);
    return config_error_;
}

std::optional<std::string> SlaveRelay::_save_multi_account_config()
{
    std::string text;
    bool unreadable = false;
    {
        std::lock_guard lock(list_mutex_);
        text = format_multi_account_config(row_texts_, records_);
        unreadable = config_error_.has_value();
    }
    if (auto failed =
            save_settings_file(settings_.config_file, text, unreadable, FileReaders::OwnerOnly)) {
        console_.log_message("Error saving multi account config: " + *failed, "ERROR");
        return failed;
    }
    std::lock_guard lock(list_mutex_);
    config_error_.reset();
    return std::nullopt;
}

void SlaveRelay::use_records_as_rows()
{
    std::lock_guard lock(list_mutex_);
    row_texts_.clear();
    for (const auto& record : records_)
        row_texts_.push_back(record.url);
}

std::size_t SlaveRelay::add_row(std::string text)
{
    std::lock_guard lock(list_mutex_);
    row_texts_.push_back(std::move(text));
    return row_texts_.size() - 1;
}

void SlaveRelay::set_row_text(std::size_t row, std::string text)
{
    std::lock_guard lock(list_mutex_);
    // An unknown row is ignored; only add_row() makes the list longer.
    if (row < row_texts_.size())
        row_texts_[row] = std::move(text);
}

std::size_t SlaveRelay::row_count() const
{
    std::lock_guard lock(list_mutex_);
    return row_texts_.size();
}

std::string SlaveRelay::row_url(std::size_t row) const
{
    std::lock_guard lock(list_mutex_);
    return row < row_texts_.size() ? trimmed(row_texts_[row]) : std::string();
}

std::vector<SlaveRecord> SlaveRelay::records() const
{
    std::lock_guard lock(list_mutex_);
    return records_;
}

void SlaveRelay::clear_all()
{
    std::lock_guard lock(list_mutex_);
    // Texts are blanked, not removed, so row indices held elsewhere stay valid. With the records
    // gone, a URL typed afterwards is a target at once, without a check.
    for (auto& text : row_texts_)
        text.clear();
    records_.clear();
}

void SlaveRelay::clear_row(std::size_t row)
{
    std::lock_guard lock(list_mutex_);
    if (row < row_texts_.size())
        row_texts_[row].clear();
    if (row < records_.size())
        records_[row] = SlaveRecord{};
}

void SlaveRelay::apply_outcome(std::size_t row, CheckOutcome outcome)
{
    std::lock_guard lock(list_mutex_);
    if (outcome == CheckOutcome::Connected) {
        // Fills the gap up to the row: an outcome for row 2 with one record present makes the list
        // three long.
        while (records_.size() <= row)
            records_.push_back(SlaveRecord{});
        // Takes the row's text as it is now, not the URL the check was started with.
        const auto url = row < row_texts_.size() ? trimmed(row_texts_[row]) : std::string();
        records_[row] = SlaveRecord{url, STATUS_CONNECTED};
    } else if (row < records_.size()) {
        // A failed check changes the status of an existing record and keeps its URL; it does not
        // create a record.
        records_[row].status = STATUS_DISCONNECTED;
    }
}

int SlaveRelay::connected_count() const
{
    std::lock_guard lock(list_mutex_);
    int count = 0;
    for (const auto& record : records_)
        count += record.status == STATUS_CONNECTED ? 1 : 0;
    return count;
}

int SlaveRelay::filled_row_count() const
{
    std::lock_guard lock(list_mutex_);
    int count = 0;
    for (const auto& text : row_texts_)
        count += text::trim(text).empty() ? 0 : 1;
    return count;
}

std::vector<std::pair<std::size_t, std::chrono::milliseconds>>
SlaveRelay::check_all_schedule() const
{
    std::lock_guard lock(list_mutex_);
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> schedule;
    for (std::size_t i = 0; i < row_texts_.size(); ++i)
        if (!text::trim(row_texts_[i]).empty())
            schedule.emplace_back(i, settings_.check_all_step * static_cast<long>(i));
    return schedule;
}

// Blocks until the reply is in. It is not counted in checks_running_, so wait_idle() does not wait
// for it.
CheckOutcome SlaveRelay::check_url(const std::string& row_url)
{
    return decide_check_outcome(
        post_and_wait(client_, {health_check_address(row_url), "{}", "application/json", {}}));
}

bool SlaveRelay::start_check(std::size_t row, std::function<void(CheckOutcome)> done)
{
    const auto url = row_url(row);
    if (url.empty())
        return false;
    {
        std::lock_guard lock(work_mutex_);
        // Counted before the post, so that a reply arriving before post() returns already finds
        // its check in the count.
        ++checks_running_;
    }
    client_.post({health_check_address(url), "{}", "application/json", {}},
                 [this, done = std::move(done)](HttpResult result) {
                     try {
                         if (done)
                             done(decide_check_outcome(result));
                     } catch (...) {
                         // The caller's failure stays here; the check is over all the same.
                     }
                     // Runs after done() and even if that threw. wait_idle() therefore cannot
                     // report idle while a caller's callback is still at work, and a throwing one
                     // cannot leave the count up for good.
                     check_ended();
                 });
    return true;
}

void SlaveRelay::check_ended()
{
    std::lock_guard lock(work_mutex_);
    --checks_running_;
    if (checks_running_ == 0 && queues_.pending() == 0)
        idle_.notify_all();
}

int SlaveRelay::forward(const std::string& message, const RelayChain& via)
{
    std::vector<std::string> targets;
    {
        std::lock_guard lock(list_mutex_);
        // The list the user saved could not be read: relay to none rather than a guess.
        if (!config_error_)
            targets = relay_targets(row_texts_, records_);
    }
    if (targets.empty())
        return 0;
    const QueuedAlert alert{std::make_shared<const std::string>(message), via.header_value()};
    int handed = 0;
    for (const auto& address : targets) {
        SlaveQueues::Decision decision;
        {
            std::lock_guard lock(work_mutex_);
            decision = queues_.offer(address, alert, settings_.now());
        }
        if (decision.admission == SlaveQueues::Admission::Send)
            send(address, alert);
        if (decision.admission != SlaveQueues::Admission::Drop)
            ++handed;
        if (decision.report_dropped > 0) {
            const auto n = decision.report_dropped;
            const auto why =
                "queue full, " + std::to_string(n) + (n == 1 ? " alert" : " alerts") + " dropped";
            const auto shown = hide_url_token(address);
            console_.log_message("❌ Failed to forward to " + text::first_code_points(shown, 30) +
                                     "...: " + why,
                                 "ERROR");
            std::lock_guard lock(hook_mutex_);
            if (on_relayed_)
                on_relayed_(shown, false, why);
        }
    }
    return handed;
}

void SlaveRelay::send(const std::string& address, const QueuedAlert& alert)
{
    HttpPost post{address, *alert.message, "text/plain", {}};
    // An alert without a chain goes out without the header instead of with an empty one.
    if (!alert.via.empty())
        post.headers.emplace_back(RelayChain::HEADER, alert.via);
    client_.post(std::move(post), [this, address](HttpResult result) { sent(address, result); });
}

void SlaveRelay::sent(const std::string& address, const HttpResult& result)
{
    report(address, result);
    std::optional<QueuedAlert> next;
    {
        std::lock_guard lock(work_mutex_);
        // Each ended request has to come through here, failed or not, or its place in flight would
        // stay taken. The returned alert is still part of pending(), so wait_idle() sees no idle
        // moment between two sends.
        next = queues_.finished(address, settings_.now());
        if (checks_running_ == 0 && queues_.pending() == 0)
            idle_.notify_all();
    }
    if (next)
        send(address, *next);
}

void SlaveRelay::report(const std::string& target, const HttpResult& result)
{
    const auto address = hide_url_token(target);
    std::string outcome;
    const bool ok = result.answered() && result.status == 200;
    if (ok) {
        console_.log_message(
            "📤 Forwarded to Slave: " + text::first_code_points(address, 50) + "...", "SUCCESS");
        outcome = "forwarded";
    } else if (result.answered()) {
        console_.log_message("⚠️ Slave " + text::first_code_points(address, 30) +
                                 "... returned " + std::to_string(result.status),
                             "WARNING");
        outcome = "returned " + std::to_string(result.status);
    } else {
        outcome = text::escape_outside(text::first_code_points(result.error, 30));
        console_.log_message("❌ Failed to forward to " + text::first_code_points(address, 30) +
                                 "...: " + outcome,
                             "ERROR");
    }
    // Held while calling, so that set_on_relayed(nullptr) means no more calls.
    std::lock_guard lock(hook_mutex_);
    if (on_relayed_)
        on_relayed_(address, ok, outcome);
}

void SlaveRelay::set_on_relayed(RelayOutcome hook)
{
    std::lock_guard lock(hook_mutex_);
    on_relayed_ = std::move(hook);
}

// Returns at once if nothing is running, and false if work remains when the limit is up. Work
// started meanwhile prolongs the wait.
bool SlaveRelay::wait_idle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(work_mutex_);
    return idle_.wait_for(lock, limit,
                          [this] { return checks_running_ == 0 && queues_.pending() == 0; });
}
