#pragma once

// A TLS server on loopback for tests of https slaves, with a certificate made at test time.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

struct TestCertificateOptions
{
    std::string subject_alt_name = "IP:127.0.0.1";
    long valid_from = -60;   // seconds from now
    long valid_until = 3600; // seconds from now; negative: already expired
};

// A self-signed certificate (for 127.0.0.1 unless told) that may sign others (a test CA),
// made fresh.
struct TestCertificate
{
    explicit TestCertificate(const TestCertificateOptions& options = {});

    std::string cert_pem;
    std::string key_pem;
};

// Answers pings over TLS, one connection at a time, until destroyed.
struct TlsPingServer
{
    explicit TlsPingServer(const TestCertificate& cert);
    ~TlsPingServer();
    TlsPingServer(const TlsPingServer&) = delete;
    TlsPingServer& operator=(const TlsPingServer&) = delete;

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    boost::asio::io_context ioc;
    boost::asio::ssl::context ctx;
    boost::asio::ip::tcp::acceptor acceptor;
    std::atomic<bool> stopping{false};
    std::thread thread;

private:
    void serve();
};
