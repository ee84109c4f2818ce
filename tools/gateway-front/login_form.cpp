/*
 * Builds the sign-in pages as HTML strings, decodes posted form bodies and encodes outgoing ones.
 * It also keeps the one-use tokens that the login page carries in its csrf_token field.
 * TokenStore::issue makes each token, and redeem accepts it once; both work on the same expiry map
 * and issue-order queue. page inserts its title and body unescaped, so each caller escapes
 * variable text itself.
 */
#include "login_form.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "tunnel/net_text.h"

namespace gateway_front {
namespace {

// Returns -1 for any non-hex character so percentDecode can reject the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lowercase, two digits per byte, so 32 bytes become a 64-character token.
std::string toHex(const unsigned char* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

// Covers the characters that could close a quoted attribute or open a tag.
std::string htmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string page(std::string_view title, std::string_view body) {
    std::string text =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    text += title;
    text += "</title>\n</head>\n<body>\n";
    text += body;
    text += "</body>\n</html>\n";
    return text;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "+" becomes a space, but "%2B" decodes to a literal plus.
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else {
            // An escape needs two characters after "%": "%4" or a trailing "%" is broken, while
            // "%41" gives "A".
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

std::optional<Form> decodeForm(std::string_view body) {
    Form form;
    while (!body.empty()) {
        const size_t end = body.find('&');
        const auto piece = body.substr(0, end);
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
        // Empty pieces, as from "a=1&&b=2" or a trailing "&", are skipped.
        if (piece.empty()) continue;
        const size_t equals = piece.find('=');
        auto name = percentDecode(piece.substr(0, equals));
        // A piece with no "=" is a field with an empty value, so "flag" maps flag to "".
        auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                      : percentDecode(piece.substr(equals + 1));
        if (!name || !value || !vpnhost::net_text::isValidUtf8(*name) || !vpnhost::net_text::isValidUtf8(*value)) return std::nullopt;
        // emplace leaves an existing key alone, so in "a=1&a=2" a keeps 1.
        form.emplace(std::move(*name), std::move(*value));
    }
    return form;
}

std::string formEncode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // A space becomes "%20", not "+", and the hex is uppercase, so "a b/" gives "a%20b%2F".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kDigits[u >> 4];
            out += kDigits[u & 0x0f];
        }
    }
    return out;
}

std::string loginPage(std::string_view token) {
    std::string form = "<h1>Sign in</h1>\n";
    form += "<form method=\"post\" action=\"" + std::string(kLoginFormPath) +
            "\" autocomplete=\"off\">\n";
    form += "<input type=\"hidden\" name=\"tgroup\" value=\"\">\n";
    form += "<input type=\"hidden\" name=\"next\" value=\"\">\n";
    form += "<input type=\"hidden\" name=\"tgcookieset\" value=\"\">\n";
    // Only the token is escaped; every other attribute is fixed text.
    form += "<input type=\"hidden\" name=\"csrf_token\" value=\"" + htmlEscape(token) + "\">\n";
    form += "<p><label>Username <input type=\"text\" name=\"username\"></label></p>\n";
    form += "<p><label>Password <input type=\"password\" name=\"password\"></label></p>\n";
    form += "<p><input type=\"submit\" name=\"Login\" value=\"Login\"></p>\n";
    form += "</form>\n";
    return page("Talvoren gateway: sign in", form);
}

std::string deniedPage() {
    return page("Talvoren gateway: sign in", "<p>Login denied</p>\n<p><a href=\"" +
                                                 std::string(kLoginPagePath) +
                                                 "\">Sign in again</a></p>\n");
}

std::string signedInPage() {
    return page("Talvoren gateway: signed in", "<p>Signed in. The session cookie is set.</p>\n");
}

std::string messagePage(std::string_view title, std::string_view text) {
    return page(htmlEscape(title), "<p>" + htmlEscape(text) + "</p>\n");
}

// A capacity below 1 is raised to 1, so issue always has room for the new token.
TokenStore::TokenStore(Clock clock, std::chrono::seconds lifetime, size_t capacity)
    : clock_(std::move(clock)), lifetime_(lifetime), capacity_(capacity < 1 ? 1 : capacity) {}

std::string TokenStore::issue() {
    unsigned char bytes[32];
    // Throws before the queue or map is touched.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes for a token");
    }
    const auto now = clock_();
    // Prunes from the oldest end: tokens already redeemed (no longer in expiry_), expired ones,
    // and live ones while the queue is at capacity. It stops at the first live token once there is
    // room, so expired tokens behind it stay until they reach the front. With capacity 2 and two
    // live tokens, the older is dropped and the new one brings the count back to two.
    while (!order_.empty()) {
        const auto found = expiry_.find(order_.front());
        const bool spent = found == expiry_.end();
        if (!spent && found->second > now && order_.size() < capacity_) break;
        if (!spent) expiry_.erase(found);
        order_.pop_front();
    }
    std::string token = toHex(bytes, sizeof bytes);
    expiry_[token] = now + lifetime_;
    order_.push_back(token);
    return token;
}

bool TokenStore::redeem(const std::string& token) {
    const auto found = expiry_.find(token);
    if (found == expiry_.end()) return false;
    // At exactly the expiry time the token already counts as stale.
    const bool fresh = clock_() < found->second;
    // The token is erased whether fresh or not, so a second redeem returns false. Its queue entry
    // stays until issue pops it as spent.
    expiry_.erase(found);
    return fresh;
}

}  // namespace gateway_front
