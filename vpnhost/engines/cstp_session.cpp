/*
 * Builds the text of a CSTP CONNECT request and reads the gateway's reply headers. webvpnCookie
 * narrows a cookie string to its webvpn piece for the Cookie header. parseHeaders splits the
 * header block on CRLF and checks the status line. It then copies the address, netmask, MTU,
 * keepalive and DNS headers into a SessionInfo, turning the netmask into a prefix length.
 */
#include "engines/cstp_session.h"

#include "tunnel/net_text.h"

namespace vpnhost::cstp {

namespace {

// Length of the horizontal space character starting at text[i] (space, tab or a Unicode space
// separator in UTF-8), or 0.
size_t spaceAt(const std::string& text, size_t i) {
    // Positions past the end read as 0, which matches none of the tests, so a truncated multibyte
    // sequence at the end is never taken for a space.
    auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
    if (at(i) == ' ' || at(i) == '\t') return 1;
    if (at(i) == 0xC2 && at(i + 1) == 0xA0) return 2;                       // U+00A0
    if (at(i) == 0xE1 && at(i + 1) == 0x9A && at(i + 2) == 0x80) return 3;  // U+1680
    if (at(i) == 0xE2 && at(i + 1) == 0x80 &&
        ((at(i + 2) >= 0x80 && at(i + 2) <= 0x8A) || at(i + 2) == 0xAF)) {
        return 3;  // U+2000..U+200A, U+202F
    }
    if (at(i) == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0x9F) return 3;  // U+205F
    if (at(i) == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string trimHorizontal(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e) {
        size_t n = spaceAt(text, b);
        if (n == 0) break;
        b += n;
    }
    // Trailing spaces are found by trying sequences of one, two and three bytes that end at e,
    // repeating until none matches; for "x\t " the space goes first, then the tab.
    for (bool trimmed = true; trimmed && e > b;) {
        trimmed = false;
        for (size_t n = 1; n <= 3 && n <= e - b; ++n) {
            if (spaceAt(text, e - n) == n) {
                e -= n;
                trimmed = true;
                break;
            }
        }
    }
    return text.substr(b, e - b);
}

// Any value parseInt32 does not accept yields the fallback.
int integerOr(const std::string& value, int fallback) {
    auto parsed = net_text::parseInt32(value);
    return parsed ? *parsed : fallback;
}

}  // namespace

std::string buildConnectRequest(const std::string& host, int port, const std::string& cookieHeader,
                                const std::string& machineName) {
    // Port 443 is left out of the Host header; any other port is appended, as in host:8443.
    const std::string hostValue = port == 443 ? host : host + ":" + std::to_string(port);
    return "CONNECT /CSCOSSLC/tunnel HTTP/1.1\r\n"
           "Host: " + hostValue + "\r\n"
           "User-Agent: AnyConnect CiscoVPNAgent for Windows 4.10.05095\r\n"
           "Cookie: " + cookieHeader + "\r\n"
           "X-CSTP-Version: 1\r\n"
           "X-CSTP-Hostname: " + machineName + "\r\n"
           "X-CSTP-MTU: 1399\r\n"
           "X-CSTP-Address-Type: IPv4\r\n"
           "X-CSTP-Base-MTU: 1500\r\n"
           "X-CSTP-Full-IPv6-Capability: false\r\n"
           "\r\n";
}

std::string webvpnCookie(const std::string& cookie) {
    // Each piece is trimmed before its name is compared, and the trimmed piece is returned; with
    // no piece named webvpn the cookie string is used unchanged.
    for (const auto& piece : net_text::splitNonEmpty(cookie, ';')) {
        const auto trimmed = net_text::trimSpaces(piece);
        const auto parts = net_text::splitNonEmpty(trimmed, '=');
        if (!parts.empty() && parts[0] == "webvpn") return trimmed;
    }
    return cookie;
}

std::optional<std::string> parseHeaders(const std::string& headerBytes, SessionInfo& info) {
    // Invalid UTF-8 fails before any field of info is touched.
    if (!net_text::isValidUtf8(headerBytes)) return "CSTP_HEADER_DECODE_FAILED";
    std::vector<std::string> lines;
    // The text after the last CRLF becomes a final line, so a block without CRLF yields one line.
    for (size_t start = 0;;) {
        size_t end = headerBytes.find("\r\n", start);
        lines.push_back(headerBytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    // The status line counts as success when it contains 200; otherwise the rejection text quotes
    // it.
    if (lines.empty() || lines[0].find("200") == std::string::npos) {
        return "SSL_CSTP_CONNECT_REJECTED: " + (lines.empty() ? std::string() : lines[0]);
    }
    // Without a netmask header the all-ones mask is used; a repeated header keeps its last value,
    // while every DNS value is kept in order.
    std::string netmask = "255.255.255.255";
    std::vector<std::string> dns;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        const auto name = trimHorizontal(lines[i].substr(0, colon));
        const auto value = trimHorizontal(lines[i].substr(colon + 1));
        if (name == "X-CSTP-Address") {
            info.tunnelIp = value;
        } else if (name == "X-CSTP-Netmask") {
            netmask = value;
        } else if (name == "X-CSTP-MTU") {
            // An unparsable MTU becomes 1399 and an unparsable keepalive becomes 20, not the value
            // already in info.
            info.mtu = integerOr(value, 1399);
        } else if (name == "X-CSTP-Keepalive") {
            info.keepaliveInterval = integerOr(value, 20);
        } else if (name == "X-CSTP-DNS") {
            dns.push_back(value);
        }
    }
    info.tunnelPrefix = net_text::netmaskToPrefix(netmask);
    info.dns = std::move(dns);
    return std::nullopt;
}

std::string sessionLogLine(const SessionInfo& info) {
    return "CSTP OK ip=" + info.tunnelIp + "/" + std::to_string(info.tunnelPrefix) +
           " mtu=" + std::to_string(info.mtu) + " dns=" + net_text::quotedList(info.dns);
}

}  // namespace vpnhost::cstp
