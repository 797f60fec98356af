#include "support/http_test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

TestResponse http_request(std::uint16_t port, const std::string& method, const std::string& target,
                          const std::string& body, const std::string& content_type,
                          const std::string& source_address, std::chrono::milliseconds timeout)
{
    // The fields are filled after the whole response has been read, so a failure before that
    // leaves status at 0.
    TestResponse out;
    try {
        asio::io_context ioc;
        beast::tcp_stream stream(ioc);
        stream.socket().open(tcp::v4());
        // The socket must be open before it can be bound. Port 0 lets the kernel pick the source
        // port, while the source address is the caller's choice.
        stream.socket().bind(tcp::endpoint(asio::ip::make_address(source_address), 0));
        stream.expires_after(timeout);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));

        http::request<http::string_body> req{http::string_to_verb(method), target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (!content_type.empty())
            req.set(http::field::content_type, content_type);
        req.body() = body;
        // Derives Content-Length from the body, so it has to come after the body is set and before
        // the write.
        req.prepare_payload();
        http::write(stream, req);

        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Beast refuses response bodies over 8 MiB by default; this allows up to 64 MiB.
        parser.body_limit(64 * 1024 * 1024);
        http::read(stream, buffer, parser);
        const auto& res = parser.get();
        out.status = res.result_int();
        out.content_type = std::string(res[http::field::content_type]);
        out.body = res.body();
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    } catch (const std::exception&) {
    }
    return out;
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                         std::chrono::milliseconds timeout, const std::string& source_address)
{
    std::string answer;
    try {
        asio::io_context ioc;
        beast::tcp_stream stream(ioc);
        stream.socket().open(tcp::v4());
        stream.socket().bind(tcp::endpoint(asio::ip::make_address(source_address), 0));
        stream.expires_after(timeout);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        asio::write(stream.socket(), asio::buffer(bytes));
        char buf[4096];
        for (;;) {
            beast::error_code ec;
            stream.expires_after(timeout);
            const auto n = stream.read_some(asio::buffer(buf), ec);
            // Appended before ec is tested, so bytes delivered before the end stay in the answer.
            // The server's close arrives as an error too and ends the loop.
            answer.append(buf, n);
            if (ec)
                break;
        }
    } catch (const std::exception&) {
    }
    return answer;
}

bool connection_refused(std::uint16_t port)
{
    asio::io_context ioc;
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    // A successful connect gives false, and so does any other error, such as an unreachable host.
    return ec == asio::error::connection_refused;
}
