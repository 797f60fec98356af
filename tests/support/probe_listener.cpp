/*
 * Provides a listener that accepts connections and closes them at once, and a way to find a port
 * where nothing listens. The listener's accept handler runs on its own thread and re-arms itself
 * until an accept fails or the destructor stops the loop.
 */
#include "support/probe_listener.hpp"

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ProbeListener::Impl
{
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    void accept_next()
    {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            socket.close(ec);
            accept_next();
        });
    }
};

ProbeListener::ProbeListener(const char* address, std::uint16_t port)
    : impl_(std::make_unique<Impl>())
{
    const tcp::endpoint ep(asio::ip::make_address(address), port);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    // The first accept must be pending before the thread starts, because run() returns at once
    // when there is no work.
    impl_->accept_next();
    impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

ProbeListener::~ProbeListener()
{
    // Stopping makes run() return so that join() can finish; the thread must be gone before Impl,
    // which its handler uses, is destroyed.
    impl_->ioc.stop();
    impl_->thread.join();
}

std::uint16_t ProbeListener::port() const { return impl_->acceptor.local_endpoint().port(); }

std::uint16_t closed_port()
{
    // Below the kernel's ephemeral range (32768 and up): a port picked there can be taken
    // meanwhile by any outgoing connection, and its TIME_WAIT then blocks a server's bind.
    static std::atomic<unsigned> sequence{0};
    std::random_device rd;
    asio::io_context ioc;
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Gives 20000 to 31999: a sum of 25000 leaves 1000 and yields 21000. The shared counter
        // varies the picks between calls.
        const auto port = static_cast<std::uint16_t>(20000 + (rd() + sequence++) % 12000);
        tcp::acceptor a(ioc);
        boost::system::error_code ec;
        a.open(tcp::v4(), ec);
        if (!ec)
            a.bind(tcp::endpoint(tcp::v4(), port), ec);
        if (!ec)
            return port;
    }
    throw std::runtime_error("no free port below the ephemeral range");
}
