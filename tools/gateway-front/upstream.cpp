/*
 * Opens verified TLS connections to ocserv. The constructor builds one client context with TLS 1.2
 * as the minimum, trusting the given CA file and requiring a peer certificate. connect() makes a
 * new stream on that context each call, sets the name the certificate must carry on that stream
 * alone, then resolves, connects and handshakes under a 15-second watchdog. Failures become
 * system_errors whose text names the timeout, the certificate error or the connect failure.
 */
#include "upstream.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace gateway_front {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(15);

bool isIpAddress(const std::string& host) {
    std::error_code error;
    // This only parses the text; a DNS name fails the parse and is checked as a host name instead.
    asio::ip::make_address(host, error);
    return !error;
}

}  // namespace

Upstream::Upstream(asio::io_context& io, HostPort where, const std::string& caFile)
    : io_(io), where_(std::move(where)) {
    SSL_CTX_set_min_proto_version(context_.native_handle(), TLS1_2_VERSION);
    std::error_code error;
    context_.load_verify_file(caFile, error);
    if (error) {
        throw std::runtime_error("cannot read the upstream CA " + caFile + ": " + error.message());
    }
    context_.set_verify_mode(asio::ssl::verify_peer);
}

asio::awaitable<std::shared_ptr<TlsStream>> Upstream::connect() {
    auto stream = std::make_shared<TlsStream>(io_, context_);
    Watchdog watchdog(stream, kConnectLimit);
    SSL* ssl = stream->native_handle();
    // The certificate must name the host we dialled: an IP address SAN for an address, a DNS
    // name otherwise, which also goes out as SNI.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (isIpAddress(where_.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, where_.host.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // A length of 0 tells OpenSSL to take the name as a NUL-terminated string.
        X509_VERIFY_PARAM_set1_host(param, where_.host.c_str(), 0);
        SSL_set_tlsext_host_name(ssl, where_.host.c_str());
    }
    try {
        asio::ip::tcp::resolver resolver(io_);
        const auto endpoints =
            co_await resolver.async_resolve(where_.host, where_.port, asio::use_awaitable);
        co_await asio::async_connect(stream->lowest_layer(), endpoints, asio::use_awaitable);
        // Nagle's delay is turned off once the socket is connected.
        stream->lowest_layer().set_option(asio::ip::tcp::no_delay(true));
        co_await stream->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    } catch (const std::system_error& failure) {
        // The timeout is checked first: once the watchdog has closed the socket, the error that
        // follows is only a symptom of it.
        if (watchdog.fired()) {
            throw std::system_error(asio::error::timed_out, "connect to " + where_.text());
        }
        const long verify = SSL_get_verify_result(ssl);
        // A non-OK verify result means the handshake failed on the certificate, and its text goes
        // into the message instead of the bare socket error.
        if (verify != X509_V_OK) {
            throw std::system_error(failure.code(), std::string("certificate of ") + where_.text() +
                                                        ": " +
                                                        X509_verify_cert_error_string(verify));
        }
        throw std::system_error(failure.code(), "connect to " + where_.text());
    }
    co_return stream;
}

}  // namespace gateway_front
