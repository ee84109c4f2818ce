/*
 * Signs a user in to ocserv through its XML sign-in on behalf of the web form. ocservLogin makes
 * three POSTs through exchange(): the init body to "/", then the username to "/auth", then the
 * password to "/auth" carrying the webvpncontext cookie the username step set. The webvpn cookie
 * set by the password step is the session handed back. Each exchange opens its own upstream
 * connection, sends Connection: close, and reads only the response head and any Content-Length
 * body. Every failure, thrown or answered, ends as a LoginOutcome rather than an exception.
 */
#include "ocserv_login.h"

#include "http_io.h"
#include "login_form.h"

#include <stdexcept>

namespace gateway_front {
namespace {

// Caps for one answer: 16 KiB of head, 1 MiB of body, and 30 seconds from the moment the
// connection is up until the body is read.
constexpr size_t kHeadLimit = 16 * 1024;
constexpr size_t kBodyLimit = 1024 * 1024;
constexpr auto kExchangeLimit = std::chrono::seconds(30);

constexpr std::string_view kInitBody =
    R"(<?xml version="1.0" encoding="UTF-8"?><config-auth client="vpn" type="init" aggregate-auth-version="2"><version who="vpn">v1</version></config-auth>)";

// The port is left out only when it is 443; an IPv6 host is bracketed, so {"::1","443"} gives
// "[::1]" while {"::1","8443"} gives "[::1]:8443".
std::string hostHeader(const HostPort& where) {
    if (where.port != "443") return where.text();
    return where.host.find(':') == std::string::npos ? where.host : "[" + where.host + "]";
}

// One request on a connection of its own, as ocserv's sign-in steps are tied together by the
// context cookie rather than by the connection.
asio::awaitable<ResponseHead> exchange(Upstream& upstream, const std::string& path,
                                       std::string_view body, const std::string& cookie) {
    auto stream = co_await upstream.connect();
    Watchdog watchdog(stream, kExchangeLimit);
    std::string request = "POST " + path + " HTTP/1.1\r\n";
    request += "Host: " + hostHeader(upstream.where()) + "\r\n";
    request += "User-Agent: talvoren-gateway-front\r\n";
    request += "X-Transcend-Version: 1\r\nX-Aggregate-Auth: 1\r\n";
    // Only the password step sends a cookie; the init and username steps pass an empty one and get
    // no Cookie header.
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    request += "Content-Type: application/x-www-form-urlencoded\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n";
    request += body;
    std::string buffer;
    ResponseHead reply;
    try {
        co_await asio::async_write(*stream, asio::buffer(request), asio::use_awaitable);
        const auto scan = co_await readHead(*stream, buffer, kHeadLimit);
        // A runtime_error thrown here is not caught below, which catches only system_error, so it
        // reaches ocservLogin with this text unchanged.
        if (scan.kind != HeadScan::kComplete) throw std::runtime_error("answer head too large");
        auto head = parseResponseHead(std::string_view(buffer).substr(0, scan.length));
        if (!head) throw std::runtime_error("answer is not HTTP");
        reply = std::move(*head);
        buffer.erase(0, scan.length);
        const auto length = contentLength(reply.headers);
        // An invalid length or one above 1 MiB is refused before any body is read.
        if (length.kind == BodyLength::kInvalid || length.length > kBodyLimit) {
            throw std::runtime_error("answer has an unusable Content-Length");
        }
        // The body is read only so the connection ends cleanly; the head says all we need.
        if (length.kind == BodyLength::kLength) {
            // Any length kind other than kLength reads no body.
            co_await readAtLeast(*stream, buffer, length.length);
        }
    } catch (const std::system_error& failure) {
        // The watchdog closes the socket on timeout, which makes the pending operation fail with a
        // system_error; fired() tells that case apart from a real network error.
        if (watchdog.fired()) {
            throw std::runtime_error("no answer from " + upstream.where().text() + " in time");
        }
        throw std::runtime_error("exchange with " + upstream.where().text() + ": " +
                                 describe(failure.code()));
    }
    closeStream(*stream);
    co_return reply;
}

// Statuses counted as a refusal of the credentials rather than a gateway failure; a 200 that sets
// no cookie is a refusal too.
bool refuses(int status) {
    return status == 200 || status == 401 || status == 403;
}

}  // namespace

asio::awaitable<LoginOutcome> ocservLogin(Upstream& upstream, const std::string& username,
                                          const std::string& password) {
    try {
        const auto init = co_await exchange(upstream, "/", kInitBody, "");
        if (init.status != 200) {
            co_return LoginOutcome{LoginOutcome::kFailed, "",
                                   "init answered " + std::to_string(init.status)};
        }
        const auto named =
            co_await exchange(upstream, "/auth", "username=" + formEncode(username), "");
        const auto context = named.setCookie("webvpncontext");
        if (!context || context->empty()) {
            // For example, a 401 without the context cookie gives kDenied, while a 500 gives
            // kFailed.
            const auto kind = refuses(named.status) ? LoginOutcome::kDenied : LoginOutcome::kFailed;
            co_return LoginOutcome{kind, "",
                                   "username step answered " + std::to_string(named.status) +
                                       " without a session context"};
        }
        const auto checked = co_await exchange(
            upstream, "/auth", "password=" + formEncode(password), "webvpncontext=" + *context);
        const auto session = checked.setCookie("webvpn");
        if (session && !session->empty()) {
            co_return LoginOutcome{LoginOutcome::kSignedIn, *session, "signed in"};
        }
        const auto kind = refuses(checked.status) ? LoginOutcome::kDenied : LoginOutcome::kFailed;
        co_return LoginOutcome{kind, "",
                               "password step answered " + std::to_string(checked.status) +
                                   " without a session cookie"};
    } catch (const std::exception& failure) {
        // Connect errors, timeouts and malformed answers all become kFailed, with the exception
        // text as the log detail.
        co_return LoginOutcome{LoginOutcome::kFailed, "", failure.what()};
    }
}

}  // namespace gateway_front
