#pragma once

// HTTP/1.1 message heads as the front needs them: find where a head ends in the bytes received
// so far, split it into a request or status line and headers, and pick cookies out of it. No
// sockets here, so every rule can be checked from a table.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gateway_front {

struct Header {
    std::string name;
    std::string value;
};

using Headers = std::vector<Header>;

// The first header of that name, compared without regard to case.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

struct RequestHead {
    std::string method;
    std::string target;  // as sent, query included
    std::string version;
    Headers headers;

    // The target up to its query, which is what routing looks at.
    std::string path() const;
    std::optional<std::string> header(std::string_view name) const {
        return findHeader(headers, name);
    }
    // A cookie's value from any Cookie header; the first one of that name wins.
    std::optional<std::string> cookie(std::string_view name) const;
    // The connection stays open after our answer unless the client asked otherwise.
    bool keepAlive() const;
};

struct ResponseHead {
    int status = 0;
    Headers headers;

    std::optional<std::string> header(std::string_view name) const {
        return findHeader(headers, name);
    }
    // The value a Set-Cookie header gives that cookie, the last one winning as in a browser.
    std::optional<std::string> setCookie(std::string_view name) const;
};

struct HeadScan {
    enum Kind { kIncomplete, kComplete, kTooLarge };
    Kind kind = kIncomplete;
    size_t length = 0;  // the head with its blank line, when complete
};

// Where the head ends in what has arrived so far. A head may take up to `limit` bytes,
// its closing blank line included.
HeadScan scanHead(std::string_view received, size_t limit);

// Both take a complete head as scanHead measured it; nullopt when it breaks the syntax.
std::optional<RequestHead> parseRequestHead(std::string_view head);
std::optional<ResponseHead> parseResponseHead(std::string_view head);

// The name=value pairs of a Cookie header, in order; pieces without "=" are not cookies.
std::vector<std::pair<std::string, std::string>> parseCookies(std::string_view value);

struct BodyLength {
    enum Kind { kAbsent, kLength, kInvalid };
    Kind kind = kAbsent;
    size_t length = 0;
};

// What Content-Length says; two different values, or anything but digits, make it invalid.
BodyLength contentLength(const Headers& headers);

}  // namespace gateway_front
