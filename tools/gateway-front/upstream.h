#pragma once

// TLS connections to ocserv, each checked against the CA given and the upstream's name.

#include "options.h"
#include "tls_stream.h"

#include <memory>
#include <string>

namespace gateway_front {

class Upstream {
  public:
    // Throws std::runtime_error when the CA file cannot be read.
    Upstream(asio::io_context& io, HostPort where, const std::string& caFile);

    // A connected stream past its handshake; throws std::system_error when that fails or
    // takes longer than the connect limit.
    asio::awaitable<std::shared_ptr<TlsStream>> connect();

    const HostPort& where() const { return where_; }

  private:
    asio::io_context& io_;
    HostPort where_;
    asio::ssl::context context_{asio::ssl::context::tls_client};
};

}  // namespace gateway_front
