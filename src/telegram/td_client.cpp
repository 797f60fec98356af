/*
 * Turns TDLib's single stream of JSON into awaitable requests for several clients. One receiver
 * thread reads the stream, finds the client by "@client_id" and posts the object to the loop,
 * where dispatch either completes the request with the same "@extra" or handles an update. The
 * receiver's client table is locked because two threads use it; a client's own tables have no lock
 * and belong to the loop. The library, the receiver and the loop are held by reference and must
 * outlive the clients.
 */
#include "telegram/td_client.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "telegram/td_json_library.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// How long one td_receive call may block; bounds how long stop() waits.
constexpr double RECEIVE_SLICE_SECONDS = 0.2;

// Own sends remembered; far more than are in flight at any time.
constexpr std::size_t OWN_SENDS_KEPT = 4096;

// Empty when the type is missing or not text, so callers can compare without checking first.
std::string type_of(const json& object)
{
    const auto it = object.find("@type");
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// An error object fills both error and value; anything else fills value alone. ok() is what tells
// them apart for callers.
TdAnswer TdAnswer::from(json object)
{
    TdAnswer answer;
    if (type_of(object) == "error") {
        TdError error;
        error.code = static_cast<int>(td_int(object, "code"));
        if (const auto it = object.find("message"); it != object.end() && it->is_string())
            error.message = it->get<std::string>();
        answer.error = std::move(error);
    }
    answer.value = std::move(object);
    return answer;
}

// For failures that TDLib did not report itself, such as a timeout; value gets no content.
TdAnswer TdAnswer::failure(int code, std::string message)
{
    TdAnswer answer;
    answer.error = TdError{code, std::move(message)};
    return answer;
}

// Accepts numbers and text, since TDLib writes 64-bit integers as strings. "-100123" gives -100123
// and 3.9 gives 3, while a missing field, other types, unreadable text and out-of-range text give
// 0, so 0 cannot be told from absent.
std::int64_t td_int(const json& object, const char* field)
{
    if (!object.is_object())
        return 0;
    const auto it = object.find(field);
    if (it == object.end())
        return 0;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number())
        return static_cast<std::int64_t>(it->get<double>());
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

// ---- TdReceiver ----

TdReceiver::TdReceiver(const TdJsonLibrary& library, asio::io_context& loop)
    : library_(library)
    , loop_(loop)
{
}

TdReceiver::~TdReceiver() { stop(); }

// The thread is moved out under the lock but joined after it is released, because receive_loop
// takes the same lock and joining while holding it could deadlock. stopped_ keeps a later add()
// from starting a new thread. A second call finds no thread and returns at once.
void TdReceiver::stop()
{
    std::jthread thread;
    {
        std::lock_guard lock(clients_mutex_);
        stopped_ = true;
        thread = std::move(thread_);
    }
    // jthread's destructor asks it to stop and joins.
}

void TdReceiver::add(int client_id, std::weak_ptr<TdClient> client)
{
    std::lock_guard lock(clients_mutex_);
    clients_[client_id] = std::move(client);
    // The first client starts the thread; later ones share it.
    if (!stopped_ && !thread_.joinable())
        thread_ = std::jthread([this](std::stop_token stop) { receive_loop(stop); });
}

void TdReceiver::remove(int client_id)
{
    std::lock_guard lock(clients_mutex_);
    clients_.erase(client_id);
}

void TdReceiver::receive_loop(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        // Nothing within the slice gives no text, and the loop then checks for a stop request
        // again.
        auto text = library_.receive(RECEIVE_SLICE_SECONDS);
        if (!text)
            continue;
        // With exceptions turned off, bad JSON comes back as a discarded value, which is not an
        // object and is skipped below.
        json object = json::parse(*text, nullptr, false);
        if (!object.is_object())
            continue;
        const int id = static_cast<int>(td_int(object, "@client_id"));
        std::weak_ptr<TdClient> client;
        {
            std::lock_guard lock(clients_mutex_);
            const auto it = clients_.find(id);
            if (it == clients_.end())
                continue;
            client = it->second;
        }
        // The weak pointer is locked on the loop, not here, so this thread never holds the last
        // reference and never runs a client's destructor. A client gone by then just loses the
        // object.
        asio::post(loop_, [client = std::move(client), object = std::move(object)]() mutable {
            if (auto c = client.lock())
                c->dispatch(std::move(object));
        });
    }
}

// ---- TdClient ----

struct TdClient::Waiter
{
    // A one-shot event: wait() sleeps on the timer and complete() stores the value, then cancels
    // the timer to wake it. The value must be stored first, as wait() judges by it and not by how
    // the timer ended.
    explicit Waiter(asio::io_context& loop)
        : timer(loop)
    {
    }
    asio::steady_timer timer;
    std::optional<json> value;

    void complete(json v)
    {
        value = std::move(v);
        timer.cancel();
    }
};

// Shared by the waiting sender and dispatch(), so it survives its removal from pending_.
struct TdClient::Pending
{
    std::shared_ptr<Waiter> answer;
    bool track_send = false;
    std::shared_ptr<Waiter> outcome; // made when the answer is a message still being sent
};

TdClient::TdClient(const TdJsonLibrary& library, TdReceiver& receiver, asio::io_context& loop,
                   std::chrono::milliseconds deadline)
    : library_(library)
    , receiver_(receiver)
    , loop_(loop)
    , deadline_(deadline)
{
}

std::shared_ptr<TdClient> TdClient::create(const TdJsonLibrary& library, TdReceiver& receiver,
                                           asio::io_context& loop,
                                           std::chrono::milliseconds deadline)
{
    std::shared_ptr<TdClient> client(new TdClient(library, receiver, loop, deadline));
    client->id_ = library.create_client_id();
    // The receiver keeps a weak pointer, so the shared owner has to exist before this call, and
    // the id must be set since it is the routing key.
    receiver.add(client->id_, client);
    return client;
}

TdClient::~TdClient()
{
    // Unregistering first means that replies to the close below are no longer routed to this
    // object.
    receiver_.remove(id_);
    // Let go of TDLib's instance too, so its database folder is free for the next client.
    if (state_ != "authorizationStateClosed")
        library_.send(id_, R"({"@type":"close"})");
}

std::shared_ptr<TdClient::Waiter> TdClient::make_waiter()
{
    return std::make_shared<Waiter>(loop_);
}

asio::awaitable<std::optional<json>> TdClient::wait(std::shared_ptr<Waiter> waiter,
                                                    std::chrono::milliseconds limit)
{
    // A value that arrived before the wait began is returned at once; cancelling an idle timer
    // would not have woken a later wait.
    if (!waiter->value) {
        waiter->timer.expires_after(limit);
        boost::system::error_code ec;
        // Cancelling ends the wait with an error code; redirecting it avoids an exception on the
        // normal path. On expiry the value is still empty, which means timeout.
        co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return waiter->value;
}

asio::awaitable<TdAnswer> TdClient::request(json request)
{
    co_return co_await send_request(std::move(request), deadline_, false, nullptr);
}

asio::awaitable<TdAnswer> TdClient::request(json request, std::chrono::milliseconds deadline)
{
    co_return co_await send_request(std::move(request), deadline, false, nullptr);
}

asio::awaitable<TdAnswer> TdClient::send_request(json request, std::chrono::milliseconds deadline,
                                                 bool track_send, std::shared_ptr<Waiter>* outcome)
{
    // Keeps the client alive while the answer is awaited, even if its owner lets go.
    auto self = shared_from_this();
    const std::int64_t extra = next_extra_++;
    auto pending = std::make_shared<Pending>();
    pending->answer = make_waiter();
    pending->track_send = track_send;
    // Registered before sending, so that the answer finds its entry.
    pending_[extra] = pending;
    request["@extra"] = extra;
    // Invalid UTF-8 becomes the replacement character; by default dump() would throw on it.
    library_.send(id_, request.dump(-1, ' ', false, json::error_handler_t::replace));

    auto value = co_await wait(pending->answer, deadline);
    // Erased on a timeout as well, so a late answer is dropped by dispatch(). TDLib is not told to
    // cancel, and the request may still take effect.
    pending_.erase(extra);
    if (!value)
        co_return TdAnswer::failure(TD_TIMEOUT_CODE, TD_TIMEOUT_TEXT);
    if (outcome)
        *outcome = pending->outcome;
    co_return TdAnswer::from(std::move(*value));
}

asio::awaitable<std::optional<std::string>>
TdClient::wait_for_state(std::function<bool(const std::string&)> pred,
                         std::chrono::milliseconds deadline)
{
    auto self = shared_from_this();
    // The end is fixed once, so repeated state changes cannot stretch the total wait.
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The state is tested before any waiting, so a match succeeds even with a zero deadline. After
    // each wake the current state_ is tested again, and a state that was replaced before the
    // coroutine resumed is not seen.
    while (!pred(state_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            co_return std::nullopt;
        auto waiter = make_waiter();
        state_waiters_.push_back(waiter);
        co_await wait(waiter, left);
    }
    co_return state_;
}

// Waits twice, for the answer and then for the delivery result, each up to deadline_. If the
// answer is message 5 with a sending_state, the update naming old_message_id 5 completes the
// second wait, and the caller gets the delivered message with its final id, or the error. A
// timeout does not prove that the message was not sent.
asio::awaitable<TdAnswer> TdClient::send_text(std::int64_t chat_id, const std::string& text)
{
    auto self = shared_from_this();
    json request = {
        {"@type", "sendMessage"},
        {"chat_id", chat_id},
        {"input_message_content",
         {{"@type", "inputMessageText"},
          {"text", {{"@type", "formattedText"}, {"text", text}, {"entities", json::array()}}}}}};
    std::shared_ptr<Waiter> outcome;
    auto answer = co_await send_request(std::move(request), deadline_, true, &outcome);
    if (!answer.ok() || !outcome)
        co_return answer; // an error, or a message that needed no sending
    auto value = co_await wait(outcome, deadline_);
    // Removed under the provisional id whether or not the result came, so that sends_ does not
    // grow.
    sends_.erase(td_int(answer.value, "id"));
    if (!value)
        co_return TdAnswer::failure(TD_TIMEOUT_CODE, TD_TIMEOUT_TEXT);
    co_return TdAnswer::from(std::move(*value));
}

void TdClient::set_state(const json& state)
{
    // Set before the waiters are woken, since they test state_ and ignore the value passed to
    // them.
    state_ = type_of(state);
    // Each waiter serves one change. The list is taken out whole, and wait_for_state() adds a new
    // waiter if it must go on.
    auto waiters = std::move(state_waiters_);
    state_waiters_.clear();
    for (auto& waiter : waiters)
        waiter->complete(state);
}

void TdClient::complete_send(std::int64_t old_message_id, json outcome)
{
    const auto it = sends_.find(old_message_id);
    // Sends that are not awaited, or whose wait has ended, have no entry.
    if (it == sends_.end())
        return;
    it->second->complete(std::move(outcome));
}

void TdClient::dispatch(json object)
{
    if (const auto extra = object.find("@extra"); extra != object.end()) {
        const auto it = pending_.find(extra->is_number_integer() ? extra->get<std::int64_t>() : 0);
        if (it == pending_.end())
            return; // its wait ended already
        auto pending = it->second;
        if (pending->track_send && type_of(object) == "message" &&
            object.contains("sending_state")) {
            // The outcome may come in the very next update, before the sender resumes.
            pending->outcome = make_waiter();
            // Keyed by the provisional id, which the later update repeats as old_message_id.
            sends_[td_int(object, "id")] = pending->outcome;
        }
        if (pending->track_send && type_of(object) == "message")
            remember_own_send(object);
        // An answer only supplies the first state; after that, changes come from updates, and an
        // older answer cannot overwrite them.
        if (state_.empty() && type_of(object).starts_with("authorizationState"))
            set_state(object);
        // Comes last because it moves the object away, and the steps above still read it.
        pending->answer->complete(std::move(object));
        return;
    }
    const std::string type = type_of(object);
    if (type == "updateAuthorizationState") {
        set_state(object.value("authorization_state", json::object()));
    } else if (type == "updateMessageSendSucceeded") {
        // The delivered message can carry a new id, so it is remembered beside the provisional
        // one.
        remember_own_send(object.value("message", json::object()));
        complete_send(td_int(object, "old_message_id"), object.value("message", json::object()));
    } else if (type == "updateMessageSendFailed") {
        json error = object.value("error", json::object());
        // Marks the object so that TdAnswer::from() sees a failure. Even an update without error
        // details then fails, with code 0 and empty text.
        error["@type"] = "error";
        complete_send(td_int(object, "old_message_id"), std::move(error));
    } else if (type == "updateNewMessage") {
        const json message = object.value("message", json::object());
        // Remembered before the callback runs, so is_own_send() still knows this message once its
        // sending_state is gone.
        if (message.contains("sending_state"))
            remember_own_send(message);
        if (on_new_message_)
            on_new_message_(message);
    }
}

void TdClient::remember_own_send(const json& message)
{
    // Message ids are unique only within a chat, so the chat id is part of the key.
    const auto key = std::pair{td_int(message, "chat_id"), td_int(message, "id")};
    // A repeat must not enter the queue twice, or dropping its first copy would forget a key still
    // queued.
    if (!own_sends_.insert(key).second)
        return;
    own_send_order_.push_back(key);
    // The 4097th key pushes out the oldest, keeping the set and the queue equal in content.
    if (own_send_order_.size() > OWN_SENDS_KEPT) {
        own_sends_.erase(own_send_order_.front());
        own_send_order_.pop_front();
    }
}

bool TdClient::is_own_send(const json& message) const
{
    if (!message.is_object())
        return false;
    // A message still being sent is the account's own, even before its id has been remembered.
    if (message.contains("sending_state"))
        return true;
    return own_sends_.count({td_int(message, "chat_id"), td_int(message, "id")}) > 0;
}
