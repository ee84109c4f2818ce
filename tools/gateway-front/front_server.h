#pragma once

// One TLS connection from a client: the login page and its form are answered here; the first
// request of any other kind, and everything after it, goes to ocserv unchanged.

#include "http_head.h"
#include "login_form.h"
#include "tls_stream.h"
#include "upstream.h"

#include <string>

namespace gateway_front {

class FrontServer {
  public:
    FrontServer(asio::ssl::context& tls, Upstream& upstream, TokenStore& tokens);

    // Serves the connection to its end and closes it; failures are logged, never thrown.
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);

    // What the front itself answers to one request.
    struct Answer;

  private:
    enum class Next { kAnotherRequest, kClose };

    asio::awaitable<Next> handleRequest(const std::shared_ptr<TlsStream>& stream,
                                        std::string& buffer, const std::string& peer);
    asio::awaitable<Answer> handleForm(const std::shared_ptr<TlsStream>& stream,
                                       std::string& buffer, const RequestHead& head,
                                       size_t headLength);
    asio::awaitable<void> passThrough(const std::shared_ptr<TlsStream>& stream, std::string buffer,
                                      const std::string& what);

    asio::ssl::context& tls_;
    Upstream& upstream_;
    TokenStore& tokens_;
};

}  // namespace gateway_front
