#include "support/probe_listener.hpp"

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
    impl_->accept_next();
    impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

ProbeListener::~ProbeListener()
{
    impl_->ioc.stop();
    impl_->thread.join();
}

std::uint16_t ProbeListener::port() const { return impl_->acceptor.local_endpoint().port(); }

std::uint16_t closed_port()
{
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}
