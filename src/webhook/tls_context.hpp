#pragma once

// Only for the server's and the loader's own .cpp files: it brings in Asio's SSL headers.
#include <boost/asio/ssl/context.hpp>

// Declared in tls_certificate.hpp, where it stays opaque.
class TlsServerContext
{
public:
    TlsServerContext()
        : context(boost::asio::ssl::context::tls_server)
    {
    }
    boost::asio::ssl::context context;
};
