#pragma once

// The web sign-in as the front serves it: the pages, the form's encoding both ways, and the
// single-use tokens that tie a posted form to a page this front handed out.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gateway_front {

inline constexpr std::string_view kLoginPagePath = "/+CSCOE+/logon.html";
inline constexpr std::string_view kLoginFormPath = "/+webvpn+/index.html";

// %XX escapes and "+" for a space, as HTML forms and encodeURIComponent produce them;
// nullopt for a broken escape.
std::optional<std::string> percentDecode(std::string_view text);

// Field names to values, the first of a repeated name winning; nullopt when an escape is
// broken or a decoded name or value is not UTF-8.
using Form = std::map<std::string, std::string>;
std::optional<Form> decodeForm(std::string_view body);

// Everything but unreserved characters as %XX, for form bodies this front sends.
std::string formEncode(std::string_view text);

std::string loginPage(std::string_view token);
std::string deniedPage();
std::string signedInPage();
// A plain page for refusals and errors; the text is escaped.
std::string messagePage(std::string_view title, std::string_view text);

// Tokens the login page hands out. Each may be redeemed once within its lifetime; the oldest
// are forgotten once `capacity` are outstanding, so a flood of page loads cannot grow it
// without bound. Used from one thread only.
class TokenStore {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TokenStore(Clock clock = &std::chrono::steady_clock::now,
                        std::chrono::seconds lifetime = std::chrono::minutes(10),
                        size_t capacity = 4096);

    // 32 random bytes as hex.
    std::string issue();
    // True once for a token issued within its lifetime; the token is spent either way.
    bool redeem(const std::string& token);

  private:
    Clock clock_;
    std::chrono::seconds lifetime_;
    size_t capacity_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> expiry_;
    std::deque<std::string> order_;  // issue order, so the oldest go first
};

}  // namespace gateway_front
