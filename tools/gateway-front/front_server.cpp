/*
 * Fronts a gateway over TLS: it serves its own sign-in page and sign-in form, and relays every
 * other request to the upstream untouched. serve runs the TLS handshake, then loops on
 * handleRequest with one buffer that carries any bytes read past a request into the next. A GET of
 * the login page issues a CSRF token from the TokenStore. A POST of the form redeems that token
 * and asks the upstream through ocservLogin. Any other request hands the connection, and the bytes
 * buffered so far, to relay, which ends the loop. Each phase runs under a Watchdog with its own
 * time limit.
 */
#include "front_server.h"

#include "http_io.h"
#include "log_line.h"
#include "ocserv_login.h"
#include "relay.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace gateway_front {
namespace {

// Request heads longer than this are refused with 431, and form bodies longer than kFormLimit with
// 413.
constexpr size_t kHeadLimit = 16 * 1024;
constexpr size_t kFormLimit = 64 * 1024;
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
// Between requests on a kept-alive connection as well as within one.
constexpr auto kRequestLimit = std::chrono::seconds(60);
constexpr auto kWriteLimit = std::chrono::seconds(30);
// Lingering after a refusal stops at whichever comes first: 2 seconds, 1 MiB drained, or the
// client closing.
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1024 * 1024;

// Statuses not listed get the generic phrase "Error", which is used both in the status line and in
// refusal pages.
std::string reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 502:
            return "Bad Gateway";
        default:
            return "Error";
    }
}

// Characters pass through unsigned char because std::tolower is undefined for negative values
// other than EOF.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// IPv6 addresses are bracketed so the port's colon stays distinct, e.g. "[::1]:443" rather than
// "::1:443".
std::string endpointText(const asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address().to_string();
    const auto port = std::to_string(endpoint.port());
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

}  // namespace

// A status of 0 tells handleRequest to log the outcome and close without sending. When close is
// set, the answer goes out with "Connection: close" even if the client asked to keep the
// connection alive.
struct FrontServer::Answer {
    int status = 0;  // 0: the connection broke and nothing can be sent
    std::string body;
    std::vector<std::string> headers;
    std::string outcome;  // for the log
    bool close = false;
};

namespace {

// Every refusal closes the connection, because after a refused request the rest of what the client
// sent cannot be placed.
FrontServer::Answer refusal(int status, std::string_view text, std::string outcome) {
    return {status, messagePage(reasonPhrase(status), text), {}, std::move(outcome), true};
}

// Each entry of answer.headers must be one complete header line without its CRLF. The whole
// response is written at once, under a kWriteLimit watchdog. Returns false when the write failed,
// so the caller logs the answer as not delivered.
asio::awaitable<bool> send(const std::shared_ptr<TlsStream>& stream,
                           const FrontServer::Answer& answer, bool keepAlive) {
    std::string text =
        "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
    text += "Content-Type: text/html; charset=utf-8\r\n";
    text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    text += "Cache-Control: no-store\r\n";
    for (const auto& header : answer.headers) text += header + "\r\n";
    text += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    text += answer.body;
    Watchdog watchdog(stream, kWriteLimit);
    std::error_code error;
    co_await asio::async_write(*stream, asio::buffer(text),
                               asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}

// Our last answer may refuse a request the client is still sending. Closing with those bytes
// unread would reset the connection, and the reset can destroy the answer before the client
// reads it; so stop sending and read the rest away for a moment first.
asio::awaitable<void> lingeringClose(const std::shared_ptr<TlsStream>& stream) {
    // Shutting down only the sending side ends our answer cleanly while the socket can still read.
    auto& socket = stream->next_layer();
    std::error_code error;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    Watchdog watchdog(stream, kLingerLimit);
    char sink[16384];
    // The loop ends on any read error, EOF included. It also ends once kLingerBytes have been
    // drained, or when the shutdown itself failed.
    for (size_t total = 0; !error && total < kLingerBytes;) {
        total += co_await socket.async_read_some(asio::buffer(sink),
                                                 asio::redirect_error(asio::use_awaitable, error));
    }
}

}  // namespace

FrontServer::FrontServer(asio::ssl::context& tls, Upstream& upstream, TokenStore& tokens)
    : tls_(tls), upstream_(upstream), tokens_(tokens) {}

// The connection is closed by closeStream on every path, whether the handshake succeeded or
// failed.
asio::awaitable<void> FrontServer::serve(asio::ip::tcp::socket socket) {
    std::error_code error;
    const auto remote = socket.remote_endpoint(error);
    const std::string peer = error ? std::string("unknown-peer") : endpointText(remote);
    // A failure to set no_delay is ignored, since the handshake below overwrites error.
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    auto stream = std::make_shared<TlsStream>(std::move(socket), tls_);
    {
        Watchdog watchdog(stream, kHandshakeLimit);
        co_await stream->async_handshake(asio::ssl::stream_base::server,
                                         asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            logLine(peer +
                    " TLS handshake failed: " + (watchdog.fired() ? "timed out" : describe(error)));
        }
    }
    if (!error) {
        std::string buffer;
        // Each call returns kAnotherRequest only after a kept-alive answer was fully sent. The
        // buffer persists across calls, so pipelined bytes reach the next request.
        while (co_await handleRequest(stream, buffer, peer) == Next::kAnotherRequest) {
        }
        // Lingering only makes sense while the socket is still open.
        if (stream->lowest_layer().is_open()) co_await lingeringClose(stream);
    }
    closeStream(*stream);
}

// readHead fills buffer until a full head is present or kHeadLimit is passed, and scan.length is
// the head's length within buffer. The two local paths consume their own bytes from buffer. The
// relay path takes the buffer whole.
asio::awaitable<FrontServer::Next> FrontServer::handleRequest(
    const std::shared_ptr<TlsStream>& stream, std::string& buffer, const std::string& peer) {
    HeadScan scan;
    std::error_code failure;
    {
        Watchdog watchdog(stream, kRequestLimit);
        try {
            scan = co_await readHead(*stream, buffer, kHeadLimit);
        } catch (const std::system_error& e) {
            failure = e.code();
        }
        // An idle connection that ends, or is ended, between requests is no news.
        if (failure && !buffer.empty()) {
            logLine(peer + (watchdog.fired() ? " no complete request head in time"
                                             : " read failed: " + describe(failure)));
        }
    }
    if (failure) co_return Next::kClose;
    if (scan.kind == HeadScan::kTooLarge) {
        co_await send(stream, refusal(431, "The request head is too large.", ""), false);
        logLine(peer + " 431 request head over 16 KiB");
        co_return Next::kClose;
    }
    const auto head = parseRequestHead(std::string_view(buffer).substr(0, scan.length));
    if (!head) {
        co_await send(stream, refusal(400, "The request head is malformed.", ""), false);
        logLine(peer + " 400 malformed request head");
        co_return Next::kClose;
    }
    const std::string what = peer + " " + printable(head->method) + " " + printable(head->path());

    Answer answer;
    if (head->method == "GET" && head->path() == kLoginPagePath) {
        // Only the head is erased, because any body bytes are handled by the close decision below.
        buffer.erase(0, scan.length);
        const auto token = tokens_.issue();
        answer = {200,
                  loginPage(token),
                  {"Set-Cookie: webvpnlogin=1; path=/; Secure",
                   "Set-Cookie: CSRFtoken=" + token + "; path=/; Secure; HttpOnly"},
                  "login page",
                  // A GET with a body would leave bytes we cannot place; end there instead.
                  contentLength(head->headers).kind != BodyLength::kAbsent ||
                      head->header("Transfer-Encoding")};
    } else if (head->method == "POST" && head->path() == kLoginFormPath) {
        // handleForm erases the head and body it used from buffer.
        answer = co_await handleForm(stream, buffer, *head, scan.length);
    } else {
        // The head and any body bytes already read are passed on unchanged, so the upstream
        // receives the request exactly as the client sent it.
        co_await passThrough(stream, std::move(buffer), what);
        co_return Next::kClose;
    }
    if (answer.status == 0) {
        logLine(what + " " + answer.outcome);
        co_return Next::kClose;
    }
    // Keep-alive needs both the answer's consent and the client's request for it.
    const bool keepAlive = !answer.close && head->keepAlive();
    const bool sent = co_await send(stream, answer, keepAlive);
    logLine(what + " " + std::to_string(answer.status) + " " + answer.outcome +
            (sent ? "" : " (answer not delivered)"));
    co_return (sent && keepAlive) ? Next::kAnotherRequest : Next::kClose;
}

asio::awaitable<FrontServer::Answer> FrontServer::handleForm(
    const std::shared_ptr<TlsStream>& stream, std::string& buffer, const RequestHead& head,
    size_t headLength) {
    // Chunked bodies are not decoded, so a Transfer-Encoding header is refused together with a
    // missing length.
    const auto length = contentLength(head.headers);
    if (head.header("Transfer-Encoding") || length.kind == BodyLength::kAbsent) {
        co_return refusal(411, "Send the form with a Content-Length.",
                          "form without Content-Length");
    }
    if (length.kind == BodyLength::kInvalid) {
        co_return refusal(400, "Bad Content-Length.", "bad Content-Length");
    }
    if (length.length > kFormLimit) {
        co_return refusal(413, "The form is too large.", "form over 64 KiB");
    }
    const auto type = head.header("Content-Type").value_or("");
    // Only the media type counts: parameters after ";" and trailing spaces are dropped, and case
    // is ignored. For example, "Application/X-WWW-Form-Urlencoded; charset=UTF-8" is accepted.
    std::string_view mediaType = std::string_view(type).substr(0, type.find(';'));
    while (!mediaType.empty() && mediaType.back() == ' ') mediaType.remove_suffix(1);
    if (lowercase(std::string(mediaType)) != "application/x-www-form-urlencoded") {
        co_return refusal(415, "Send the form url-encoded.", "form not url-encoded");
    }

    // The body ends this many bytes into buffer. For example, a 300-byte head with Content-Length
    // 40 gives end 340.
    const size_t end = headLength + length.length;
    std::error_code failure;
    {
        Watchdog watchdog(stream, kRequestLimit);
        const auto expect = head.header("Expect");
        // "100 Continue" is sent only when the body is not already fully buffered, since a client
        // that sent it all needs no prompt.
        if (expect && lowercase(*expect) == "100-continue" && buffer.size() < end) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await asio::async_write(*stream, asio::buffer(kContinue),
                                       asio::redirect_error(asio::use_awaitable, failure));
        }
        if (!failure) {
            try {
                co_await readAtLeast(*stream, buffer, end);
            } catch (const std::system_error& e) {
                failure = e.code();
            }
        }
        if (failure) {
            // Status 0: the client is gone or silent, so handleRequest logs this outcome and sends
            // nothing.
            co_return Answer{0,
                             {},
                             {},
                             watchdog.fired() ? "form body not received in time"
                                              : "form body not received: " + describe(failure)};
        }
    }
    const auto form = decodeForm(std::string_view(buffer).substr(headLength, length.length));
    // Erasing through end leaves only bytes of a following request in buffer.
    buffer.erase(0, end);
    if (!form) co_return refusal(400, "The form's encoding is broken.", "form encoding broken");

    // A field that is present but empty counts as given; only a missing one yields nullopt.
    const auto field = [&](const char* name) -> std::optional<std::string> {
        const auto found = form->find(name);
        return found == form->end() ? std::nullopt : std::optional(found->second);
    };
    const std::string token = field("csrf_token").value_or("");
    // Spent on every use, matching cookie or not, so a token never serves twice.
    const bool fresh = !token.empty() && tokens_.redeem(token);
    // A missing cookie is accepted; only a cookie that differs from the form's token is refused.
    const auto cookie = head.cookie("CSRFtoken");
    if (!fresh || (cookie && *cookie != token)) {
        // This 403 does not set close, so the connection may stay alive for a fresh load of the
        // sign-in page.
        co_return Answer{
            403,
            messagePage("Forbidden",
                        "This sign-in form has expired or was used already. "
                        "Load the sign-in page again."),
            {},
            !fresh ? "form token unknown, expired or used" : "form token unlike its cookie"};
    }
    const auto username = field("username"), password = field("password");
    if (!username || !password) {
        co_return refusal(400, "The form needs a username and a password.",
                          "form without username or password");
    }

    // Only kSignedIn and kDenied produce a 200; kFailed, and any other kind, falls through to the
    // 502 below.
    const auto login = co_await ocservLogin(upstream_, *username, *password);
    switch (login.kind) {
        case LoginOutcome::kSignedIn:
            co_return Answer{200,
                             signedInPage(),
                             {"Set-Cookie: webvpn=" + login.cookie + "; Secure; HttpOnly"},
                             "signed in"};
        case LoginOutcome::kDenied:
            co_return Answer{200, deniedPage(), {}, "login denied (" + login.detail + ")"};
        case LoginOutcome::kFailed:
            break;
    }
    co_return Answer{502,
                     messagePage(reasonPhrase(502), "The gateway could not check the sign-in."),
                     {},
                     "upstream failed: " + login.detail};
}

// On a connect failure this answers 502 and closes the client stream itself. Otherwise relay runs
// until either side ends, and then the byte totals are logged.
asio::awaitable<void> FrontServer::passThrough(const std::shared_ptr<TlsStream>& stream,
                                               std::string buffer, const std::string& what) {
    std::shared_ptr<TlsStream> upstream;
    std::string failure;
    try {
        upstream = co_await upstream_.connect();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // A connect that threw leaves upstream null, and failure holds the exception text for the log.
    if (!upstream) {
        const bool sent =
            co_await send(stream, refusal(502, "The gateway is not reachable.", ""), false);
        logLine(what + " 502 upstream failed: " + failure +
                (sent ? "" : " (answer not delivered)"));
        closeStream(*stream);
        co_return;
    }
    logLine(what + " relayed to " + upstream_.where().text());
    const auto totals = co_await relay(stream, upstream, std::move(buffer));
    logLine(what + " relay ended, " + totals.ended + ": " + std::to_string(totals.up) +
            " bytes up, " + std::to_string(totals.down) + " bytes down");
}

}  // namespace gateway_front
