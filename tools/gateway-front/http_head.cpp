/*
 * Parses HTTP/1.x heads from bytes already received. scanHead finds where the blank line ends
 * within a byte limit. parseRequestHead and parseResponseHead then hand the head to splitHead,
 * which checks every CRLF line and builds the header list before the first line is taken apart.
 * Header names are compared without regard to case throughout, via sameText. The cookie and
 * Content-Length helpers read only from a parsed header list.
 */
#include "http_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tunnel/net_text.h"

namespace gateway_front {
namespace {

namespace net_text = vpnhost::net_text;

constexpr std::string_view kEnd = "\r\n\r\n";

// Lengths must match first, so "Host" and "host " differ even though the letters fold alike.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Spaces, colons and bytes above 0x7f are refused, which keeps them out of methods and header
// names.
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Header values may carry any byte but controls; a tab is whitespace.
bool isFieldValue(std::string_view text) {
    // Bytes 0x80 and above pass, so UTF-8 text in a value is kept.
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// Splits a head into its first line and header fields; nullopt on any line that breaks the rules.
std::optional<std::pair<std::string_view, Headers>> splitHead(std::string_view head) {
    // scanHead's length always includes the blank line, so a head measured by it passes this
    // check.
    if (head.size() < kEnd.size() || head.substr(head.size() - kEnd.size()) != kEnd) {
        return std::nullopt;
    }
    head.remove_suffix(2);  // the blank line; every line left ends in CRLF
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const size_t end = head.find("\r\n");
        const auto line = head.substr(0, end);
        // A lone CR or LF inside a line rejects the head rather than being read as a line break.
        if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
        lines.push_back(line);
        head.remove_prefix(end + 2);
    }
    if (lines.empty()) return std::nullopt;
    Headers headers;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        const size_t colon = line.find(':');
        // A name must be a token with nothing before its colon; folded lines are not accepted.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return std::nullopt;
        // The value is trimmed before the control check and before it is stored.
        const auto value = net_text::trimSpaces(line.substr(colon + 1));
        if (!isFieldValue(value)) return std::nullopt;
        headers.push_back({std::string(line.substr(0, colon)), value});
    }
    return std::make_pair(lines[0], std::move(headers));
}

bool isHttpVersion(std::string_view text) {
    return text == "HTTP/1.1" || text == "HTTP/1.0";
}

}  // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (sameText(header.name, name)) return header.value;
    }
    return std::nullopt;
}

// "/a?b=1" gives "/a"; with no "?", find yields npos and substr keeps the whole target.
std::string RequestHead::path() const {
    return target.substr(0, target.find('?'));
}

std::optional<std::string> RequestHead::cookie(std::string_view name) const {
    for (const auto& header : headers) {
        // Every Cookie header is searched in order, and names match case-sensitively.
        if (!sameText(header.name, "Cookie")) continue;
        for (const auto& [key, value] : parseCookies(header.value)) {
            if (key == name) return value;
        }
    }
    return std::nullopt;
}

// Only the first Connection header is read, and its whole value is compared, so "close" must stand
// alone. HTTP/1.1 stays open by default, while HTTP/1.0 stays open only on keep-alive.
bool RequestHead::keepAlive() const {
    const auto connection = header("Connection");
    if (connection && sameText(*connection, "close")) return false;
    if (version == "HTTP/1.0") return connection && sameText(*connection, "keep-alive");
    return true;
}

std::optional<std::string> ResponseHead::setCookie(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& header : headers) {
        if (!sameText(header.name, "Set-Cookie")) continue;
        // Only the first pair is the cookie; the rest are its attributes.
        const auto pairs =
            parseCookies(std::string_view(header.value).substr(0, header.value.find(';')));
        // Each later match overwrites found, so the last Set-Cookie for the name wins.
        if (!pairs.empty() && pairs[0].first == name) found = pairs[0].second;
    }
    return found;
}

HeadScan scanHead(std::string_view received, size_t limit) {
    // Only the first limit bytes are searched. With limit 10 and the blank line starting at offset
    // 8, the result is kTooLarge once 10 bytes have arrived.
    const size_t end = received.substr(0, limit).find(kEnd);
    // For "GET / HTTP/1.1\r\n\r\n", end is 14 and length is 18.
    if (end != std::string_view::npos) return {HeadScan::kComplete, end + kEnd.size()};
    return {received.size() >= limit ? HeadScan::kTooLarge : HeadScan::kIncomplete, 0};
}

std::optional<RequestHead> parseRequestHead(std::string_view head) {
    auto split = splitHead(head);
    if (!split) return std::nullopt;
    const auto line = split->first;
    const size_t first = line.find(' ');
    // With no first space, second stays npos and the line is refused. Everything after the second
    // space is the version, so a third word makes the version check fail.
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    RequestHead request;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
    const bool printableTarget =
        std::all_of(request.target.begin(), request.target.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u > 0x20 && u < 0x7f;
        });
    if (!isToken(request.method) || request.target.empty() || !printableTarget ||
        !isHttpVersion(request.version)) {
        return std::nullopt;
    }
    request.headers = std::move(split->second);
    return request;
}

std::optional<ResponseHead> parseResponseHead(std::string_view head) {
    auto split = splitHead(head);
    if (!split) return std::nullopt;
    const auto line = split->first;
    // "HTTP/1.1 200 OK": the version, a space, three digits, then a space or nothing.
    if (line.size() < 12 || !isHttpVersion(line.substr(0, 8)) || line[8] != ' ' ||
        (line.size() > 12 && line[12] != ' ')) {
        return std::nullopt;
    }
    ResponseHead response;
    const auto digits = line.substr(9, 3);
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), response.status);
    // All three characters must be consumed. A minus sign gives a value below 100, so status ends
    // up between 100 and 999.
    if (error != std::errc() || end != digits.data() + digits.size() || response.status < 100) {
        return std::nullopt;
    }
    response.headers = std::move(split->second);
    return response;
}

// Splits on ";" and trims each piece, so "a=1; b=2; flag" gives a/1 and b/2. Pieces with no "=" or
// an empty name are skipped.
std::vector<std::pair<std::string, std::string>> parseCookies(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> cookies;
    while (!value.empty()) {
        const size_t end = value.find(';');
        const auto piece = net_text::trimSpaces(value.substr(0, end));
        value.remove_prefix(end == std::string_view::npos ? value.size() : end + 1);
        const size_t equals = piece.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        cookies.emplace_back(net_text::trimSpaces(piece.substr(0, equals)),
                             net_text::trimSpaces(piece.substr(equals + 1)));
    }
    return cookies;
}

BodyLength contentLength(const Headers& headers) {
    BodyLength result;
    for (const auto& header : headers) {
        if (!sameText(header.name, "Content-Length")) continue;
        const auto& text = header.value;
        size_t length = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        // Empty text, a sign, other characters or a value too large for size_t are all invalid, as
        // is a second header with a different number. Two equal values, such as "5" twice, are
        // accepted.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
            (result.kind == BodyLength::kLength && result.length != length)) {
            return {BodyLength::kInvalid, 0};
        }
        result = {BodyLength::kLength, length};
    }
    // With no Content-Length header the result stays kAbsent with length 0.
    return result;
}

}  // namespace gateway_front
