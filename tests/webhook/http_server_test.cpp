#include <array>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/tls_test_server.hpp"
#include "webhook/http_server.hpp"
#include "webhook/tls_certificate.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Response = http::response<http::string_body>;

// Upper bound for anything that should happen "soon"; only reached when the server is broken.
constexpr auto GENEROUS = std::chrono::seconds(10);

std::string request(std::string_view method, std::string_view target, std::string_view body = {},
                    std::string_view headers = {})
{
    std::string text;
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    text.append(headers);
    text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    text.append(body);
    return text;
}

std::string get(std::string_view target) { return request("GET", target); }

// A loopback client whose every step has a deadline, so a broken server fails the test
// instead of hanging it.
class Client
{
public:
    explicit Client(std::uint16_t port, const char* from = nullptr)
    {
        tcp::endpoint endpoint{net::ip::make_address("127.0.0.1"), port};
        if (from) {
            stream_.socket().open(tcp::v4());
            stream_.socket().bind({net::ip::make_address(from), 0});
        }
        connect_error_ = run([&](auto done) { stream_.async_connect(endpoint, done); });
    }

    beast::error_code connect_error() const { return connect_error_; }

    beast::error_code send(std::string_view bytes)
    {
        return run([&](auto done) {
            net::async_write(stream_, net::buffer(bytes.data(), bytes.size()),
                             [done](beast::error_code ec, std::size_t) { done(ec); });
        });
    }

    std::optional<Response> read_response()
    {
        Response response;
        auto ec = run([&](auto done) {
            http::async_read(stream_, buffer_, response,
                             [done](beast::error_code ec, std::size_t) { done(ec); });
        });
        if (ec)
            return std::nullopt;
        return response;
    }

    std::optional<Response> exchange(std::string_view bytes)
    {
        if (send(bytes))
            return std::nullopt;
        return read_response();
    }

    // The next bytes the server sends; nothing once it has closed (or at the deadline).
    std::optional<std::string> read_some()
    {
        std::array<char, 4096> scratch;
        std::size_t got = 0;
        auto ec = run([&](auto done) {
            stream_.async_read_some(net::buffer(scratch),
                                    [done, &got](beast::error_code ec, std::size_t n) {
                                        got = n;
                                        done(ec);
                                    });
        });
        if (ec)
            return std::nullopt;
        return std::string(scratch.data(), got);
    }

    // Reads until the server ends the connection; false if it is still open at the deadline.
    bool closed_by_server()
    {
        for (;;) {
            std::array<char, 512> scratch;
            auto ec = run([&](auto done) {
                stream_.async_read_some(net::buffer(scratch),
                                        [done](beast::error_code ec, std::size_t) { done(ec); });
            });
            if (ec == net::error::eof || ec == net::error::connection_reset)
                return true;
            if (ec)
                return false;
        }
    }

private:
    template <class Start> beast::error_code run(Start start)
    {
        beast::error_code result;
        stream_.expires_after(GENEROUS);
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        ioc_.restart();
        ioc_.run();
        return result;
    }

    net::io_context ioc_;
    beast::tcp_stream stream_{ioc_};
    beast::flat_buffer buffer_;
    beast::error_code connect_error_;
};

// What the handler saw, shared with the connection threads so it outlives the fixture if
// a broken server leaves one running. "/hold" parks the handler until release();
// "/throw" throws the request body.
struct Recorder
{
    std::vector<std::string> paths()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (const auto& r : requests)
            result.push_back(r.path);
        return result;
    }

    bool wait_until_held(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, GENEROUS, [&] { return held >= count; });
    }

    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HttpRequest> requests;
    int held = 0;
    bool released = false;
};

using Reply = std::function<HttpResponse(const HttpRequest&)>;

HttpResponse seen_reply(const HttpRequest& request)
{
    return {200, "text/plain", "seen " + request.path};
}

class HttpServerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        recorder_->release();
        server_.reset();
    }

    void start(HttpServerLimits limits = {}, Reply reply = seen_reply,
               std::shared_ptr<TlsServerContext> tls = nullptr)
    {
        auto recorder = recorder_;
        server_ = std::make_unique<HttpServer>(
            [recorder, reply](const HttpRequest& request) {
                std::unique_lock lock(recorder->mutex);
                recorder->requests.push_back(request);
                if (request.path == "/hold") {
                    ++recorder->held;
                    recorder->changed.notify_all();
                    recorder->changed.wait(lock, [&] { return recorder->released; });
                }
                lock.unlock();
                if (request.path == "/throw")
                    throw std::runtime_error(request.body);
                return reply(request);
            },
            limits);
        std::string error;
        ASSERT_TRUE(server_->start("127.0.0.1", 0, &error, std::move(tls))) << error;
        ASSERT_NE(server_->port(), 0);
    }

    std::uint16_t port() const { return server_->port(); }

    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, HandlerGetsTheRequestAndItsReplyIsSentBack)
{
    start({}, [](const HttpRequest&) { return HttpResponse{201, "text/html", "<p>made</p>"}; });
    Client client(port());

    auto response = client.exchange(request("POST", "/webhook?token=abc&x=1", "Close@1234",
                                            "content-type: text/plain; charset=utf-8\r\n"
                                            "x-forwarded-for: 203.0.113.7\r\n"));

    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 201);
    EXPECT_EQ((*response)[http::field::content_type], "text/html");
    EXPECT_EQ((*response)[http::field::server], "Velquor");
    EXPECT_EQ((*response)[http::field::content_length], "11");
    EXPECT_EQ(response->body(), "<p>made</p>");
    EXPECT_TRUE(response->keep_alive());

    std::lock_guard lock(recorder_->mutex);
    ASSERT_EQ(recorder_->requests.size(), 1u);
    const auto& seen = recorder_->requests[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/webhook");
    EXPECT_EQ(seen.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(seen.forwarded_for, "203.0.113.7");
    EXPECT_EQ(seen.peer_address, "127.0.0.1");
    EXPECT_EQ(seen.body, "Close@1234");
}

TEST_F(HttpServerTest, KeepAliveServesSequentialAndPipelinedRequests)
{
    start();
    Client client(port());

    auto first = client.exchange(get("/one"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body(), "seen /one");

    ASSERT_FALSE(client.send(get("/two") + get("/three")));
    auto second = client.read_response();
    auto third = client.read_response();
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->body(), "seen /two");
    EXPECT_EQ(third->body(), "seen /three");

    auto last =
        client.exchange("GET /last HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->keep_alive());
    EXPECT_TRUE(client.closed_by_server());

    EXPECT_EQ(recorder_->paths(), (std::vector<std::string>{"/one", "/two", "/three", "/last"}));
}

TEST_F(HttpServerTest, ReplyToHeadHasNoBodySoTheNextReplyStaysInStep)
{
    start({}, [](const HttpRequest& r) { return HttpResponse{405, "application/json", r.path}; });
    Client client(port());
    ASSERT_FALSE(client.send(request("HEAD", "/anything") +
                             "GET /next HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    std::string bytes;
    for (;;) {
        auto chunk = client.read_some();
        if (!chunk)
            break;
        bytes += *chunk;
    }
    const auto first_end = bytes.find("\r\n\r\n");
    ASSERT_NE(first_end, std::string::npos) << bytes;
    EXPECT_EQ(bytes.rfind("HTTP/1.1 405 ", 0), 0u) << bytes;
    EXPECT_EQ(bytes.substr(first_end + 4, 13), "HTTP/1.1 405 ") << bytes;
    EXPECT_TRUE(bytes.ends_with("\r\n\r\n/next")) << bytes;
}

TEST_F(HttpServerTest, BadRequestsGetAJsonErrorAndCloseWithoutReachingTheHandler)
{
    HttpServerLimits limits;
    limits.body_limit = 64;
    limits.header_limit = 512;
    start(limits);

    const std::string chunk = "28\r\n" + std::string(40, 'x') + "\r\n";
    const struct
    {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"body over the limit", request("POST", "/webhook", std::string(65, 'x')), 413},
        {"large body over the limit, still arriving after the reply",
         request("POST", "/webhook", std::string(1 << 20, 'x')), 413},
        {"announced body over the limit, not yet sent",
         "POST /webhook HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: "
         "100000\r\n\r\n",
         413},
        {"chunked body over the limit",
         "POST /webhook HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk +
             "0\r\n\r\n",
         413},
        {"headers over the limit",
         "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(600, 'x') + "\r\n\r\n", 431},
        {"not HTTP", "HELLO THERE\r\n\r\n", 400},
        {"TLS handshake on the plain port",
         std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\r\n\r\n", 12), 400},
        {"header line without a colon", "GET / HTTP/1.1\r\nBroken\r\n\r\n", 400},
        {"content length not a number", "POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port());
        auto response = client.exchange(c.bytes);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result_int(), c.status);
        EXPECT_EQ((*response)[http::field::content_type], "application/json");
        auto body = nlohmann::json::parse(response->body(), nullptr, false);
        EXPECT_EQ(body.value("status", ""), "error");
        EXPECT_FALSE(response->keep_alive());
        EXPECT_TRUE(client.closed_by_server());
    }
    EXPECT_TRUE(recorder_->paths().empty());
}

TEST_F(HttpServerTest, OversizedBodyGetsTheDocumented413Reply)
{
    HttpServerLimits limits;
    limits.body_limit = 64;
    start(limits);
    Client client(port());

    auto at_limit = client.exchange(request("POST", "/at-limit", std::string(64, 'x')));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->result_int(), 200);

    auto over = client.exchange(request("POST", "/over", std::string(65, 'x')));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->result_int(), 413);
    EXPECT_EQ(over->body(), R"({"status": "error", "message": "Request body too large"})");
    EXPECT_EQ(recorder_->paths(), std::vector<std::string>{"/at-limit"});
}

TEST_F(HttpServerTest, ExpectContinueGetsTheInterimReplyBeforeTheBodyIsSent)
{
    start();
    Client client(port());

    ASSERT_FALSE(client.send("POST /webhook HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n"
                             "Content-Length: 10\r\n\r\n"));
    auto interim = client.read_response();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->result_int(), 100);

    auto response = client.exchange("Close@1234");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 200);
    std::lock_guard lock(recorder_->mutex);
    ASSERT_EQ(recorder_->requests.size(), 1u);
    EXPECT_EQ(recorder_->requests[0].body, "Close@1234");
}

TEST_F(HttpServerTest, StalledClientIsDroppedWhileOthersAreServed)
{
    HttpServerLimits limits;
    limits.read_timeout = std::chrono::milliseconds(200);
    start(limits);

    const struct
    {
        const char* name;
        std::string bytes;
    } stalls[] = {
        {"inside the headers", "POST /webhook HTTP/1.1\r\nHost: a\r\nContent-Le"},
        {"inside the body", "POST /webhook HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nClo"},
    };
    for (const auto& stall : stalls) {
        SCOPED_TRACE(stall.name);
        Client stalled(port());
        ASSERT_FALSE(stalled.send(stall.bytes));

        Client other(port());
        auto response = other.exchange(get("/meanwhile"));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result_int(), 200);

        EXPECT_TRUE(stalled.closed_by_server());
    }
    EXPECT_EQ(recorder_->paths(), (std::vector<std::string>{"/meanwhile", "/meanwhile"}));
}

TEST_F(HttpServerTest, TricklingClientIsDroppedAtTheRequestDeadline)
{
    // A byte every 50 ms would keep a per-read timeout of 200 ms happy forever.
    HttpServerLimits limits;
    limits.read_timeout = std::chrono::milliseconds(200);
    start(limits);
    Client client(port());
    ASSERT_FALSE(client.send("POST /webhook HTTP/1.1\r\nHost: a\r\nX-Slow: "));

    bool dropped = false;
    for (int i = 0; i < 200 && !dropped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        dropped = static_cast<bool>(client.send("x"));
    }
    EXPECT_TRUE(dropped);
}

TEST_F(HttpServerTest, ThrowingHandlerAnswers500AndKeepsTheConnection)
{
    start();
    Client client(port());

    auto failed = client.exchange(request("POST", "/throw", R"(disk "C:" full)"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->result_int(), 500);
    EXPECT_EQ((*failed)[http::field::content_type], "application/json");
    EXPECT_EQ(failed->body(), R"({"status": "error", "message": "disk \"C:\" full"})");

    auto next = client.exchange(get("/next"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->result_int(), 200);
}

TEST_F(HttpServerTest, SlowHandlerDoesNotHoldUpAnotherConnection)
{
    start();
    Client slow(port());
    ASSERT_FALSE(slow.send(get("/hold")));
    ASSERT_TRUE(recorder_->wait_until_held(1));

    Client fast(port());
    auto response = fast.exchange(get("/fast"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), "seen /fast");

    recorder_->release();
    auto held = slow.read_response();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->body(), "seen /hold");
}

TEST_F(HttpServerTest, QuickHandlersOnIoThreadsLeaveOneForTheSockets)
{
    HttpServerLimits limits;
    limits.io_threads = 2;
    // Called quick, yet each blocks: one I/O thread takes the first, the next ones queue
    // for it, and past the queue's room the pool takes one. Had the second I/O thread
    // taken one too, nothing would be read any more.
    limits.run_inline = [](const HttpRequest& request) { return request.path == "/hold"; };
    start(limits);
    constexpr int QUEUED = 8;
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 1 + QUEUED + 1; ++i) {
        held.push_back(std::make_unique<Client>(port()));
        ASSERT_FALSE(held.back()->send(get("/hold")));
    }
    ASSERT_TRUE(recorder_->wait_until_held(2)) << "one on an I/O thread, one on the pool";

    Client fast(port());
    auto response = fast.exchange(get("/fast"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), "seen /fast");

    recorder_->release();
    for (auto& client : held) {
        auto reply = client->read_response();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body(), "seen /hold");
    }
}

// Long enough that only stop() can be what closes an idle connection.
HttpServerLimits patient_limits()
{
    HttpServerLimits limits;
    limits.read_timeout = std::chrono::minutes(1);
    return limits;
}

TEST_F(HttpServerTest, StopRefusesConnectionsAndStartReusesThePort)
{
    start(patient_limits());
    const auto first_port = port();
    Client idle(first_port);
    ASSERT_TRUE(idle.exchange(get("/before")));

    server_->stop();
    EXPECT_FALSE(server_->running());
    EXPECT_EQ(server_->port(), 0);
    EXPECT_EQ(Client(first_port).connect_error(), net::error::connection_refused);
    EXPECT_TRUE(idle.closed_by_server());

    std::string error;
    ASSERT_TRUE(server_->start("127.0.0.1", first_port, &error)) << error;
    EXPECT_TRUE(server_->running());
    EXPECT_EQ(server_->port(), first_port);
    Client after(first_port);
    auto response = after.exchange(get("/after"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), "seen /after");
}

TEST_F(HttpServerTest, RequestInProgressOutlivesTheServerObject)
{
    start(patient_limits());
    const auto old_port = port();
    Client client(old_port);
    ASSERT_FALSE(client.send(get("/hold")));
    ASSERT_TRUE(recorder_->wait_until_held(1));

    server_.reset();
    EXPECT_EQ(Client(old_port).connect_error(), net::error::connection_refused);

    recorder_->release();
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), "seen /hold");
    EXPECT_TRUE(client.closed_by_server());
}

TEST_F(HttpServerTest, StartFailuresReturnFalseWithAReason)
{
    start();
    const auto taken = port();
    const auto in_use = beast::error_code(net::error::address_in_use).message();
    const auto not_here = std::make_error_code(std::errc::address_not_available).message();

    const struct
    {
        const char* name;
        std::string address;
        std::uint16_t port;
        std::string reason;
    } cases[] = {
        {"port in use", "127.0.0.1", taken, in_use},
        {"not an address", "999.1.1.1", 0, "999.1.1.1"},
        {"address of another machine", "192.0.2.1", 0, not_here},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer other(seen_reply);
        std::string error;
        EXPECT_FALSE(other.start(c.address, c.port, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(other.running());
    }

    std::string error;
    EXPECT_FALSE(server_->start("127.0.0.1", 0, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(server_->port(), taken);
}

TEST_F(HttpServerTest, ConnectionsOverTheLimitAreClosedAtOnce)
{
    HttpServerLimits limits;
    limits.max_connections = 1;
    start(limits);

    auto first = std::make_unique<Client>(port());
    ASSERT_TRUE(first->exchange(get("/first")));

    Client refused(port());
    refused.send(get("/refused"));
    EXPECT_TRUE(refused.closed_by_server());
    ASSERT_TRUE(first->exchange(get("/still-served")));

    // The slot frees once the server has seen the first connection close; until then a
    // newcomer is refused with 503.
    first.reset();
    std::optional<Response> later;
    const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    while ((!later || later->result_int() == 503) && std::chrono::steady_clock::now() < deadline) {
        Client client(port());
        later = client.exchange(get("/later"));
        if (!later || later->result_int() == 503)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(later);
    EXPECT_EQ(later->body(), "seen /later");
    EXPECT_EQ(recorder_->paths(), (std::vector<std::string>{"/first", "/still-served", "/later"}));
}

// Threads of this process, from the kernel's own count.
int thread_count()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

TEST_F(HttpServerTest, StalledConnectionsCostNoThread)
{
    HttpServerLimits limits;
    limits.connections_per_address = 0;
    start(limits);
    ASSERT_TRUE(Client(port()).exchange(get("/warm-up"))); // the handler pool's first thread
    const int before = thread_count();

    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 300; ++i) {
        stalled.push_back(std::make_unique<Client>(port()));
        ASSERT_FALSE(stalled.back()->send("POST /webhook HTTP/1.1\r\nHost: a\r\nContent-Le"));
    }
    Client other(port());
    auto response = other.exchange(get("/meanwhile"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), "seen /meanwhile");
    EXPECT_LT(thread_count() - before, 10) << "a thread per connection";
}

struct AdmissionCase
{
    const char* name;
    std::size_t max_connections;
    std::size_t per_address;
    std::size_t reserved;
    std::vector<const char*> held; // sources of the stalled connections already open
    const char* from;
    int status;
    const char* refusal; // message of a 503
};

// Short test names in the runner's listing.
void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.name; }

class HttpServerAdmission : public HttpServerTest,
                            public ::testing::WithParamInterface<AdmissionCase>
{
};

// 127.0.0.9 stands in for TradingView's addresses, which loopback cannot carry.
constexpr const char* EXEMPT = "127.0.0.9";

TEST_P(HttpServerAdmission, ShareAndTotalDecideWhoIsServed)
{
    const auto& c = GetParam();
    HttpServerLimits limits;
    limits.max_connections = c.max_connections;
    limits.connections_per_address = c.per_address;
    limits.reserved_for_exempt = c.reserved;
    limits.share_exempt = {EXEMPT};
    start(limits);

    std::vector<std::unique_ptr<Client>> held;
    for (const char* source : c.held) {
        held.push_back(std::make_unique<Client>(port(), source));
        ASSERT_FALSE(held.back()->connect_error());
        ASSERT_FALSE(held.back()->send("GET /held HTTP/1.1\r\nHost: a\r\n"));
    }
    Client client(port(), c.from);
    auto response = client.exchange(get("/new"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), c.status) << response->body();
    if (c.refusal) {
        EXPECT_EQ((*response)[http::field::content_type], "application/json");
        EXPECT_EQ(response->body(),
                  std::string(R"({"status": "error", "message": ")") + c.refusal + "\"}");
        EXPECT_FALSE(response->keep_alive());
        EXPECT_TRUE(client.closed_by_server());
    }
    for (const auto& path : recorder_->paths())
        EXPECT_EQ(path, "/new") << "a stalled request reached the handler";
}

const char* const SHARE = "Too many connections from this address";
const char* const BUSY = "Server busy: too many connections";

INSTANTIATE_TEST_SUITE_P(
    Connections, HttpServerAdmission,
    ::testing::Values(
        AdmissionCase{"WithinTheShare", 100, 2, 0, {"127.0.0.2"}, "127.0.0.2", 200, nullptr},
        AdmissionCase{
            "OverTheShare", 100, 2, 0, {"127.0.0.2", "127.0.0.2"}, "127.0.0.2", 503, SHARE},
        AdmissionCase{"OtherAddressBesideAFullShare",
                      100,
                      2,
                      0,
                      {"127.0.0.2", "127.0.0.2"},
                      "127.0.0.3",
                      200,
                      nullptr},
        AdmissionCase{
            "ExemptAddressHasNoShare", 100, 2, 0, {EXEMPT, EXEMPT, EXEMPT}, EXEMPT, 200, nullptr},
        AdmissionCase{
            "TotalKeepsRoomForTheExempt",
            8,
            2,
            2,
            {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4"},
            "127.0.0.5",
            503,
            BUSY},
        AdmissionCase{
            "ExemptTakesTheReservedRoom",
            8,
            2,
            2,
            {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4", EXEMPT},
            EXEMPT,
            200,
            nullptr},
        AdmissionCase{"ExemptStillBoundByTheTotal",
                      8,
                      2,
                      2,
                      {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4",
                       EXEMPT, EXEMPT},
                      EXEMPT,
                      503,
                      BUSY},
        AdmissionCase{
            "ReservationNeverTakesMoreThanHalf", 2, 2, 64, {"127.0.0.2"}, "127.0.0.3", 503, BUSY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpServerTest, ShareFreesWhenAConnectionCloses)
{
    HttpServerLimits limits;
    limits.connections_per_address = 1;
    start(limits);
    auto first = std::make_unique<Client>(port());
    ASSERT_TRUE(first->exchange(get("/first")));
    auto refused = Client(port()).exchange(get("/refused"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result_int(), 503);

    first.reset();
    std::optional<Response> later;
    const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    while (std::chrono::steady_clock::now() < deadline) {
        later = Client(port()).exchange(get("/later"));
        if (later && later->result_int() == 200)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(later);
    EXPECT_EQ(later->body(), "seen /later");
}

TEST_F(HttpServerTest, WaitForRequestsWaitsForTheReplyInFlight)
{
    start(patient_limits());
    Client client(port());
    ASSERT_FALSE(client.send(get("/hold")));
    ASSERT_TRUE(recorder_->wait_until_held(1));
    server_->stop();
    EXPECT_FALSE(server_->wait_for_requests(std::chrono::milliseconds(50)));

    recorder_->release();
    EXPECT_TRUE(server_->wait_for_requests(GENEROUS));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), "seen /hold");
    EXPECT_FALSE(response->keep_alive()) << "stopping: the connection closes after the reply";
}

// -- HTTPS --------------------------------------------------------------------------------

// A verifying TLS caller; like Client, every step has a deadline.
class TlsClient
{
public:
    TlsClient(std::uint16_t port, net::ssl::context& ctx, const char* from = nullptr)
        : stream_(ioc_, ctx)
    {
        auto& tcp = beast::get_lowest_layer(stream_);
        tcp.socket().open(tcp::v4());
        if (from)
            tcp.socket().bind({net::ip::make_address(from), 0});
        handshake_error_ = run([&](auto done) {
            tcp.async_connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), port}, done);
        });
        if (!handshake_error_)
            handshake_error_ = run(
                [&](auto done) { stream_.async_handshake(net::ssl::stream_base::client, done); });
    }

    beast::error_code handshake_error() const { return handshake_error_; }

    std::optional<Response> get(std::string_view target)
    {
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, "127.0.0.1");
        Response response;
        auto ec = run([&](auto done) {
            http::async_write(stream_, request,
                              [done](beast::error_code ec, std::size_t) { done(ec); });
        });
        if (!ec)
            ec = run([&](auto done) {
                http::async_read(stream_, buffer_, response,
                                 [done](beast::error_code ec, std::size_t) { done(ec); });
            });
        if (ec)
            return std::nullopt;
        return response;
    }

private:
    template <class Start> beast::error_code run(Start start)
    {
        beast::error_code result;
        beast::get_lowest_layer(stream_).expires_after(GENEROUS);
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        ioc_.restart();
        ioc_.run();
        return result;
    }

    net::io_context ioc_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
    beast::error_code handshake_error_;
};

// The first bytes of a ClientHello: a caller that starts its handshake and stalls.
constexpr std::string_view HELLO_START{"\x16\x03\x01\x02\x00\x01", 6};

class HttpsServerTest : public HttpServerTest
{
protected:
    void start_tls(HttpServerLimits limits)
    {
        const TestCertificate cert;
        write_file(dir_ / "cert.pem", cert.cert_pem);
        write_file(dir_ / "key.pem", cert.key_pem);
        std::string error;
        auto tls = load_tls({dir_ / "cert.pem", dir_ / "key.pem"}, &error);
        ASSERT_TRUE(tls) << error;
        client_ctx_.add_certificate_authority(net::buffer(cert.cert_pem));
        client_ctx_.set_verify_mode(net::ssl::verify_peer);
        start(std::move(limits), seen_reply, tls->context);
    }

    // Waits until the server's counts satisfy `done`; false at the deadline.
    template <class Done> bool wait_for_counts(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        while (!done(server_->counts())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    TempDir dir_;
    net::ssl::context client_ctx_{net::ssl::context::tls_client};
};

TEST_F(HttpsServerTest, SilentConnectionsHoldNoTlsStateAndAreClosedAtTheHandshakeDeadline)
{
    HttpServerLimits limits;
    limits.handshake_timeout = std::chrono::minutes(1);
    limits.connections_per_address = 0;
    start_tls(limits);

    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 50; ++i)
        silent.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(wait_for_counts([](auto c) { return c.connections == 50; }));
    EXPECT_EQ(server_->counts().tls_streams, 0u) << "TLS state built before the first byte";

    // Served meanwhile, and its handshake slot is given back.
    {
        TlsClient caller(port(), client_ctx_);
        ASSERT_FALSE(caller.handshake_error()) << caller.handshake_error().message();
        auto response = caller.get("/meanwhile");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body(), "seen /meanwhile");
        EXPECT_EQ(server_->counts().handshaking, 0u);
    }
    // Bytes that are no TLS end the connection and give the slot back too.
    Client plain(port());
    ASSERT_FALSE(plain.send(get("/plain")));
    EXPECT_TRUE(plain.closed_by_server());
    EXPECT_TRUE(wait_for_counts([](auto c) { return c.handshaking == 0 && c.tls_streams == 0; }));
    silent.clear();
    ASSERT_TRUE(wait_for_counts([](auto c) { return c.connections == 0; }));

    // The deadline still closes a caller that never speaks.
    server_.reset();
    limits.handshake_timeout = std::chrono::milliseconds(200);
    start_tls(limits);
    Client quiet(port());
    EXPECT_TRUE(quiet.closed_by_server());
    EXPECT_EQ(recorder_->paths(), std::vector<std::string>{"/meanwhile"});
}

// A caller inside its handshake has sent no request yet: the stop closes it at once rather
// than at the handshake's deadline, so that the server's threads end with the stop.
TEST_F(HttpsServerTest, StopClosesACallerInsideItsHandshake)
{
    HttpServerLimits limits;
    limits.handshake_timeout = std::chrono::minutes(1);
    limits.read_timeout = std::chrono::minutes(1);
    start_tls(limits);
    Client stalled(port());
    ASSERT_FALSE(stalled.send(HELLO_START));
    ASSERT_TRUE(wait_for_counts([](auto c) { return c.handshaking == 1; }));
    server_->stop();
    EXPECT_TRUE(stalled.closed_by_server());
}

struct HandshakeCase
{
    const char* name;
    std::size_t max_handshakes;
    std::size_t per_address;
    std::size_t reserved;
    std::vector<const char*> held; // sources of callers stalled inside their handshake
    const char* from;
    bool served;
    bool evict = false; // stalled handshakes may be closed for newcomers at once
    int evicted = -1;   // which of the held is closed to make room
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class HandshakeShare : public HttpsServerTest, public ::testing::WithParamInterface<HandshakeCase>
{
};

TEST_P(HandshakeShare, OverTheShareOrTheTotalIsClosedAtTheFirstByte)
{
    const auto& c = GetParam();
    HttpServerLimits limits;
    limits.handshake_timeout = std::chrono::minutes(1);
    limits.max_handshakes = c.max_handshakes;
    limits.handshakes_per_address = c.per_address;
    limits.reserved_for_exempt = c.reserved;
    limits.connections_per_address = 0;
    limits.share_exempt = {EXEMPT};
    limits.handshake_eviction_age =
        c.evict ? std::chrono::milliseconds(0) : std::chrono::minutes(1);
    start_tls(limits);

    std::vector<std::unique_ptr<Client>> held;
    for (const char* source : c.held) {
        held.push_back(std::make_unique<Client>(port(), source));
        ASSERT_FALSE(held.back()->send(HELLO_START));
        // One at a time: the I/O threads would take them in any order.
        ASSERT_TRUE(wait_for_counts([&](auto n) { return n.handshaking == held.size(); }));
    }

    TlsClient caller(port(), client_ctx_, c.from);
    if (!c.served) {
        EXPECT_TRUE(caller.handshake_error());
        EXPECT_EQ(server_->counts().tls_streams, c.held.size());
        return;
    }
    ASSERT_FALSE(caller.handshake_error()) << caller.handshake_error().message();
    auto response = caller.get("/new");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), "seen /new");
    if (c.evicted >= 0) {
        EXPECT_TRUE(held[static_cast<std::size_t>(c.evicted)]->closed_by_server());
        // The slot went over to the newcomer and came back at its end; the TLS state of
        // the closed one is gone, the newcomer's stays with its open connection.
        EXPECT_TRUE(wait_for_counts([&](auto n) {
            return n.handshaking == c.held.size() - 1 && n.tls_streams == c.held.size();
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, HandshakeShare,
    ::testing::Values(
        HandshakeCase{"WithinTheShare", 100, 2, 0, {"127.0.0.2"}, "127.0.0.2", true},
        HandshakeCase{"OverTheShare", 100, 2, 0, {"127.0.0.2", "127.0.0.2"}, "127.0.0.2", false},
        HandshakeCase{"OtherAddressBesideAFullShare",
                      100,
                      2,
                      0,
                      {"127.0.0.2", "127.0.0.2"},
                      "127.0.0.3",
                      true},
        HandshakeCase{"ExemptAddressHasNoShare", 100, 2, 0, {EXEMPT, EXEMPT, EXEMPT}, EXEMPT, true},
        HandshakeCase{
            "TotalKeepsRoomForTheExempt", 4, 2, 2, {"127.0.0.2", "127.0.0.3"}, "127.0.0.4", false},
        HandshakeCase{"ExemptTakesTheReservedRoom",
                      4,
                      2,
                      2,
                      {"127.0.0.2", "127.0.0.3", EXEMPT},
                      EXEMPT,
                      true},
        HandshakeCase{"ExemptStillBoundByTheTotal",
                      4,
                      2,
                      2,
                      {"127.0.0.2", "127.0.0.3", EXEMPT, EXEMPT},
                      EXEMPT,
                      false},
        HandshakeCase{"OldestStalledHandshakeMakesRoom",
                      4,
                      2,
                      2,
                      {"127.0.0.2", "127.0.0.3"},
                      "127.0.0.4",
                      true,
                      true,
                      0},
        HandshakeCase{"ExemptHandshakesAreNeverMadeRoomOf",
                      2,
                      2,
                      1,
                      {EXEMPT, EXEMPT},
                      "127.0.0.2",
                      false,
                      true},
        HandshakeCase{"FullShareMakesRoomOfItsOwnOldest",
                      4,
                      1,
                      0,
                      {"127.0.0.3", "127.0.0.2"},
                      "127.0.0.2",
                      true,
                      true,
                      1}),
    [](const auto& info) { return std::string(info.param.name); });

// With an allow-list, an unlisted caller is closed as it is accepted. A storm of stalled
// hellos from unlisted addresses then holds no handshake slot: with a handful of slots and
// no stalled handshake ever made room of, an allowed caller is still served throughout,
// and an unlisted caller gets no handshake at all.
TEST_F(HttpsServerTest, UnlistedCallersAreClosedAtAcceptSoAStormLocksNobodyOut)
{
    constexpr int ADDRESSES = 100;
    constexpr int PER_ADDRESS = 20;
    constexpr int STORM = ADDRESSES * PER_ADDRESS;
    const std::string allowed = "127.0.0.200";
#ifndef _WIN32
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2 * STORM + 512)
        GTEST_SKIP() << "needs descriptors for " << STORM << " callers and their accepts";
#endif
    HttpServerLimits limits;
    limits.handshake_timeout = std::chrono::minutes(1);
    limits.read_timeout = std::chrono::minutes(1);
    limits.max_handshakes = 16;
    limits.handshakes_per_address = 8;
    limits.reserved_for_exempt = 0;
    limits.handshake_eviction_age = std::chrono::minutes(1);
    limits.admit_source = [allowed](const std::string& address) { return address == allowed; };
    start_tls(limits);

    net::io_context storm_ioc;
    std::vector<tcp::socket> storm;
    storm.reserve(STORM);
    const tcp::endpoint server{net::ip::make_address("127.0.0.1"), port()};
    int reset_at_connect = 0;
    auto open_storm = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const auto n = static_cast<int>(storm.size());
            const auto from = "127.0.0." + std::to_string(2 + n % ADDRESSES);
            auto& socket = storm.emplace_back(storm_ioc);
            beast::error_code ec;
            socket.open(tcp::v4(), ec);
            socket.bind({net::ip::make_address(from), 0}, ec);
            socket.connect(server, ec);
            // The server may reset the caller at accept before the connect is reported.
            if (ec == net::error::connection_reset) {
                ++reset_at_connect;
                storm.pop_back();
                continue;
            }
            ASSERT_FALSE(ec) << "storm caller " << n << ": " << ec.message();
            // Refused before or after the hello has gone; either way it has stalled.
            net::write(socket, net::buffer(HELLO_START.data(), HELLO_START.size()), ec);
        }
    };
    auto allowed_is_served = [&](const std::string& path) {
        TlsClient caller(port(), client_ctx_, allowed.c_str());
        if (caller.handshake_error())
            return ::testing::AssertionFailure() << caller.handshake_error().message();
        const auto response = caller.get(path);
        if (!response || response->body() != "seen " + path)
            return ::testing::AssertionFailure() << "no reply to " << path;
        return ::testing::AssertionSuccess();
    };

    open_storm(STORM / 2);
    EXPECT_TRUE(allowed_is_served("/during"));
    {
        TlsClient unlisted(port(), client_ctx_, "127.0.0.150");
        EXPECT_TRUE(unlisted.handshake_error()) << "an unlisted caller got a handshake";
    }
    open_storm(STORM - STORM / 2);
    EXPECT_TRUE(allowed_is_served("/after"));

    // Every storm caller is closed by the server with nothing sent back.
    std::array<char, 64> scratch;
    int closed = 0;
    for (auto& socket : storm)
        socket.async_read_some(net::buffer(scratch), [&](beast::error_code ec, std::size_t n) {
            closed += n == 0 && (ec == net::error::eof || ec == net::error::connection_reset);
        });
    storm_ioc.run_for(GENEROUS);
    EXPECT_EQ(closed + reset_at_connect, STORM);
    EXPECT_EQ(server_->counts().handshaking, 0u);
    EXPECT_EQ(recorder_->paths(), (std::vector<std::string>{"/during", "/after"}));
}

} // namespace
