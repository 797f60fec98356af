#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

class TdJsonLibrary;

struct TdError
{
    int code = 0; // TDLib's code; TD_TIMEOUT_CODE when no answer came in time
    std::string message;
};

inline constexpr int TD_TIMEOUT_CODE = -1;
inline constexpr const char* TD_TIMEOUT_TEXT = "Telegram did not answer in time";

// An answer of TDLib: the object, or the error it stands for.
struct TdAnswer
{
    nlohmann::json value;
    std::optional<TdError> error;

    bool ok() const { return !error; }
    static TdAnswer from(nlohmann::json object);
    static TdAnswer failure(int code, std::string message);
};

// An int53 or int64 field: TDLib writes int64 values as strings. 0 when missing or not a number.
std::int64_t td_int(const nlohmann::json& object, const char* field);

class TdClient;

// Reads td_receive on a thread of its own (started with the first client) and hands each
// object to its client on the loop. td_receive serves every client of the process, so a
// process has one receiver at a time. Must be stopped before the loop's io_context goes.
class TdReceiver
{
public:
    TdReceiver(const TdJsonLibrary& library, boost::asio::io_context& loop);
    ~TdReceiver();
    TdReceiver(const TdReceiver&) = delete;
    TdReceiver& operator=(const TdReceiver&) = delete;

    // Ends the thread and waits for it; objects received later are never read.
    void stop();
    void add(int client_id, std::weak_ptr<TdClient> client);
    void remove(int client_id);

private:
    void receive_loop(std::stop_token stop);

    const TdJsonLibrary& library_;
    boost::asio::io_context& loop_;
    std::mutex clients_mutex_; // guards clients_, stopped_ and the thread's start
    std::map<int, std::weak_ptr<TdClient>> clients_;
    bool stopped_ = false;
    std::jthread thread_;
};

// One TDLib client. Every request is an awaitable answer matched by "@extra"; every wait has
// a deadline. Updates keep the authorization state and complete message sends; new
// messages go to a handler. Loop thread only, from creation to destruction.
class TdClient : public std::enable_shared_from_this<TdClient>
{
public:
    static std::shared_ptr<TdClient> create(const TdJsonLibrary& library, TdReceiver& receiver,
                                            boost::asio::io_context& loop,
                                            std::chrono::milliseconds deadline);
    ~TdClient();
    TdClient(const TdClient&) = delete;
    TdClient& operator=(const TdClient&) = delete;

    int id() const { return id_; }
    std::chrono::milliseconds deadline() const { return deadline_; }

    boost::asio::awaitable<TdAnswer> request(nlohmann::json request);
    boost::asio::awaitable<TdAnswer> request(nlohmann::json request,
                                             std::chrono::milliseconds deadline);

    // The "@type" of the last authorization state, "" before the first.
    const std::string& authorization_state() const { return state_; }
    // Waits until the state's type satisfies pred: that type, or nothing after the deadline.
    boost::asio::awaitable<std::optional<std::string>>
    wait_for_state(std::function<bool(const std::string&)> pred,
                   std::chrono::milliseconds deadline);

    // Sends a plain text and waits until Telegram has taken or refused it: the sent
    // message, or the error (from the request or from updateMessageSendFailed).
    boost::asio::awaitable<TdAnswer> send_text(std::int64_t chat_id, const std::string& text);

    using MessageHandler = std::function<void(const nlohmann::json& message)>;
    // One handler at a time; an empty one removes it.
    void set_new_message_handler(MessageHandler handler) { on_new_message_ = std::move(handler); }

    // Whether a message of updateNewMessage was sent by this client: still being sent (TDLib
    // announces it before answering the send), or known by its id from a send's answer or
    // updateMessageSendSucceeded. Messages written on the account's other devices are not.
    bool is_own_send(const nlohmann::json& message) const;

    // An object from td_receive for this client.
    void dispatch(nlohmann::json object);

private:
    struct Waiter;
    struct Pending;

    TdClient(const TdJsonLibrary& library, TdReceiver& receiver, boost::asio::io_context& loop,
             std::chrono::milliseconds deadline);
    std::shared_ptr<Waiter> make_waiter();
    boost::asio::awaitable<std::optional<nlohmann::json>> wait(std::shared_ptr<Waiter> waiter,
                                                               std::chrono::milliseconds limit);
    boost::asio::awaitable<TdAnswer> send_request(nlohmann::json request,
                                                  std::chrono::milliseconds deadline,
                                                  bool track_send,
                                                  std::shared_ptr<Waiter>* outcome);
    void set_state(const nlohmann::json& state);
    void complete_send(std::int64_t old_message_id, nlohmann::json outcome);
    void remember_own_send(const nlohmann::json& message);

    const TdJsonLibrary& library_;
    TdReceiver& receiver_;
    boost::asio::io_context& loop_;
    std::chrono::milliseconds deadline_;
    int id_ = 0;
    std::int64_t next_extra_ = 1;
    std::map<std::int64_t, std::shared_ptr<Pending>> pending_; // by "@extra"
    std::map<std::int64_t, std::shared_ptr<Waiter>> sends_;    // by temporary message id
    std::vector<std::shared_ptr<Waiter>> state_waiters_;
    std::string state_;
    MessageHandler on_new_message_;
    // The last sends of this client by (chat id, message id), oldest first; bounded.
    std::set<std::pair<std::int64_t, std::int64_t>> own_sends_;
    std::deque<std::pair<std::int64_t, std::int64_t>> own_send_order_;
};
