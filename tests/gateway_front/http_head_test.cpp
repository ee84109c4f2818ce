/*
 * Tests the gateway front's HTTP head handling. scanHead finds where a head ends in received bytes
 * under a size limit, and parseRequestHead and parseResponseHead turn a complete head into its
 * parts. The parsed heads answer questions about headers, cookies and keep-alive, and
 * contentLength reads the body length from the headers. The refusal cases show malformed input is
 * rejected, not repaired.
 */
#include "http_head.h"

#include <gtest/gtest.h>

namespace gateway_front {
namespace {

// The head ends at the first CRLF CRLF, and its length counts through it. The limit is checked
// against that length: the 27-byte request passes at 27 and is too large at 26. Data that fills
// the limit with no end found is too large, not incomplete.
TEST(ScanHead, FindsTheBlankLineWithinTheLimit) {
    const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";  // 27 bytes
    struct Case {
        std::string received;
        size_t limit;
        HeadScan::Kind kind;
        size_t length;
    } cases[] = {
        {get, 1024, HeadScan::kComplete, 27},
        {get + "body bytes", 1024, HeadScan::kComplete, 27},  // what follows stays for the caller
        {get, 27, HeadScan::kComplete, 27},                   // exactly at the limit
        {get, 26, HeadScan::kTooLarge, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n", 1024, HeadScan::kIncomplete, 0},
        {"", 1024, HeadScan::kIncomplete, 0},
        {std::string(16 * 1024, 'a'), 16 * 1024, HeadScan::kTooLarge, 0},
        {"GET / HTTP/1.1\n\n", 1024, HeadScan::kIncomplete, 0},  // bare newlines end nothing
    };
    // The length is 0 for every outcome except a complete head.
    for (const auto& c : cases) {
        const auto scan = scanHead(c.received, c.limit);
        EXPECT_EQ(scan.kind, c.kind) << c.received.substr(0, 40) << " limit " << c.limit;
        EXPECT_EQ(scan.length, c.length) << c.received.substr(0, 40);
    }
}

// path() is the target without its query, so "/+CSCOE+/logon.html?a0=114" gives
// "/+CSCOE+/logon.html". Each header line counts as one entry, even with an empty value.
TEST(ParseRequestHead, ReadsTheRequestsTheFrontServes) {
    struct Case {
        std::string head;
        std::string method, target, path, version;
        size_t headers;
    } cases[] = {
        {"GET /+CSCOE+/logon.html HTTP/1.1\r\nHost: 10.77.0.1\r\nUser-Agent: AnyConnect\r\n\r\n",
         "GET", "/+CSCOE+/logon.html", "/+CSCOE+/logon.html", "HTTP/1.1", 2},
        {"GET /+CSCOE+/logon.html?a0=114 HTTP/1.0\r\n\r\n", "GET", "/+CSCOE+/logon.html?a0=114",
         "/+CSCOE+/logon.html", "HTTP/1.0", 0},
        {"POST /+webvpn+/index.html HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 10\r\n\r\n",
         "POST", "/+webvpn+/index.html", "/+webvpn+/index.html", "HTTP/1.1", 2},
        {"CONNECT /CSCOSSLC/tunnel HTTP/1.1\r\nHost: 10.77.0.1\r\nCookie: webvpn=AbC/+=\r\n"
         "X-CSTP-Version: 1\r\nX-CSTP-Hostname: \r\n\r\n",
         "CONNECT", "/CSCOSSLC/tunnel", "/CSCOSSLC/tunnel", "HTTP/1.1", 4},
    };
    for (const auto& c : cases) {
        const auto head = parseRequestHead(c.head);
        ASSERT_TRUE(head) << c.head;
        EXPECT_EQ(head->method, c.method);
        EXPECT_EQ(head->target, c.target);
        EXPECT_EQ(head->path(), c.path);
        EXPECT_EQ(head->version, c.version);
        EXPECT_EQ(head->headers.size(), c.headers);
    }
    // Header names match in any case. An empty value returns "", while a missing header returns
    // nullopt.
    const auto connect = parseRequestHead(cases[3].head);
    EXPECT_EQ(connect->header("x-cstp-version"), "1");  // names match without regard to case
    EXPECT_EQ(connect->header("X-CSTP-Hostname"), "");
    EXPECT_EQ(connect->header("Content-Length"), std::nullopt);
}

// Each head must be refused. The cases cover HTTP/2.0, non-token methods, doubled spaces, header
// folding, bare LF and control bytes.
TEST(ParseRequestHead, RefusesBrokenHeads) {
    using namespace std::string_literals;
    // The last entry uses the s suffix so that its embedded NUL stays in the string instead of
    // ending it.
    const std::string cases[] = {
        "GET / HTTP/1.1\r\n",            // no blank line
        "\r\n\r\n",                      // no request line
        "GET /\r\n\r\n",                 // no version
        "GET  / HTTP/1.1\r\n\r\n",       // empty target
        "GET / HTTP/1.1 extra\r\n\r\n",  // a space in the version
        "GET / HTTP/2.0\r\n\r\n",
        "G(T / HTTP/1.1\r\n\r\n",                      // method not a token
        "GET /a\x01 HTTP/1.1\r\n\r\n",                 // control in the target
        "GET / HTTP/1.1\r\nHost 10.77.0.1\r\n\r\n",    // no colon
        "GET / HTTP/1.1\r\nHost : 10.77.0.1\r\n\r\n",  // space before the colon
        "GET / HTTP/1.1\r\n: empty\r\n\r\n",           // no name
        "GET / HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n",   // folded line
        "GET / HTTP/1.1\r\nA: 1\nB: 2\r\n\r\n",        // bare newline inside
        "GET / HTTP/1.1\r\nA: x\x7fy\r\n\r\n",         // control in a value
        "GET / HTTP/1.1\r\nA: x\0y\r\n\r\n"s,
    };
    for (const auto& head : cases) EXPECT_FALSE(parseRequestHead(head)) << head;
}

// Cookies come from every Cookie header, whatever the header name's case. Pairs split at ";" with
// spaces trimmed, and the value runs from the first "=". Pieces with no "=" or an empty name are
// skipped, and the first value of a name is kept.
TEST(RequestHead, CookiesFromEveryCookieHeader) {
    const auto head = parseRequestHead(
        "POST /+webvpn+/index.html HTTP/1.1\r\ncookie: webvpnlogin=1; CSRFtoken=T0K3N\r\n"
        "Cookie:  webvpn=S3SS10N==;broken; =x ; CSRFtoken=second\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->cookie("webvpnlogin"), "1");
    EXPECT_EQ(head->cookie("CSRFtoken"), "T0K3N");   // the first one wins
    EXPECT_EQ(head->cookie("webvpn"), "S3SS10N==");  // values keep their "="
    EXPECT_EQ(head->cookie("broken"), std::nullopt);
    EXPECT_EQ(head->cookie("csrftoken"), std::nullopt);  // cookie names are case-sensitive
}

// HTTP/1.1 keeps the connection unless Connection says close in any case; HTTP/1.0 closes it
// unless Connection says keep-alive.
TEST(RequestHead, KeepAliveFollowsVersionAndConnection) {
    struct Case {
        std::string head;
        bool keepAlive;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseRequestHead(c.head)->keepAlive(), c.keepAlive) << c.head;
}

// Only the part before the first ";" of each Set-Cookie is a cookie. Unlike request cookies, the
// last value for a name wins, so a later webvpn replaces the earlier empty one.
TEST(ParseResponseHead, StatusAndSetCookies) {
    const auto head = parseResponseHead(
        "HTTP/1.1 200 OK\r\nSet-Cookie: webvpncontext=Zm9v=; Max-Age=300; Secure\r\n"
        "set-cookie: webvpn=; expires=Thu, 01 Jan 1970 22:00:00 GMT; Secure\r\n"
        "Set-Cookie: webvpn=c2Vzc2lvbg==; Secure\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->setCookie("webvpncontext"), "Zm9v=");
    EXPECT_EQ(head->setCookie("webvpn"), "c2Vzc2lvbg==");  // the last one wins
    EXPECT_EQ(head->setCookie("Secure"), std::nullopt);    // attributes are not cookies
    EXPECT_EQ(parseResponseHead("HTTP/1.1 401\r\n\r\n")->status, 401);

    // A status must be exactly three digits and not below 100, the line must begin with an HTTP
    // version, and the head must end with a blank line.
    const std::string broken[] = {"HTTP/1.1 20 OK\r\n\r\n",   "HTTP/1.1 2000 OK\r\n\r\n",
                                  "HTTP/1.1 abc OK\r\n\r\n",  "ICY 200 OK\r\n\r\n",
                                  "HTTP/1.1 099 Odd\r\n\r\n", "HTTP/1.1 200 OK\r\n"};
    for (const auto& text : broken) EXPECT_FALSE(parseResponseHead(text)) << text;
}

// Header names match in any case, and repeated Content-Length headers are accepted only when they
// agree. A value must be unsigned decimal digits that fit in size_t, and the length is 0 unless
// the kind is kLength.
TEST(ContentLength, DigitsOnlyAndNeverTwoValues) {
    struct Case {
        Headers headers;
        BodyLength::Kind kind;
        size_t length;
    } cases[] = {
        {{}, BodyLength::kAbsent, 0},
        {{{"Content-Length", "123"}}, BodyLength::kLength, 123},
        {{{"content-length", "0"}}, BodyLength::kLength, 0},
        {{{"Content-Length", "5"}, {"Content-Length", "5"}}, BodyLength::kLength, 5},
        {{{"Content-Length", "5"}, {"Content-Length", "6"}}, BodyLength::kInvalid, 0},
        {{{"Content-Length", ""}}, BodyLength::kInvalid, 0},
        {{{"Content-Length", "-1"}}, BodyLength::kInvalid, 0},
        {{{"Content-Length", "+1"}}, BodyLength::kInvalid, 0},
        {{{"Content-Length", "12a"}}, BodyLength::kInvalid, 0},
        {{{"Content-Length", "99999999999999999999999"}}, BodyLength::kInvalid, 0},
    };
    for (const auto& c : cases) {
        const auto length = contentLength(c.headers);
        // Each failure is labelled with the last header's value.
        EXPECT_EQ(length.kind, c.kind) << (c.headers.empty() ? "" : c.headers.back().value);
        EXPECT_EQ(length.length, c.length);
    }
}

}  // namespace
}  // namespace gateway_front
