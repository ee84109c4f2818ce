/*
 * Tests the gateway front's login pieces: form decoding and encoding, the HTML pages it serves,
 * and TokenStore. TokenStore issues 64-character hex tokens and accepts each one only once, within
 * a lifetime and a capacity. Time comes from an injected clock, so expiry is tested without
 * waiting.
 */
#include "login_form.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace gateway_front {
namespace {

// The cases show that "+" decodes to a space and that escapes are decoded in names and values. The
// value runs from the first "=", and empty pieces between "&" are skipped. A repeated name keeps
// its first value, and an empty body gives an empty form.
TEST(DecodeForm, WhatBrowsersAndTheClientSend) {
    struct Case {
        std::string body;
        Form want;
    } cases[] = {
        {"tgroup=&next=&tgcookieset=&csrf_token=T0K3N&username=alice&password=p%26w%3Dx%20y&Login="
         "Login",
         {{"tgroup", ""},
          {"next", ""},
          {"tgcookieset", ""},
          {"csrf_token", "T0K3N"},
          {"username", "alice"},
          {"password", "p&w=x y"},
          {"Login", "Login"}}},
        {"password=two+words%2Bplus",
         {{"password", "two words+plus"}}},  // "+" is a space, %2B a plus
        {"username=J%C3%B6rg&password=%F0%9F%94%91",
         {{"username", "J\xC3\xB6rg"}, {"password", "\xF0\x9F\x94\x91"}}},
        {"username=J\xC3\xB6rg", {{"username", "J\xC3\xB6rg"}}},  // raw UTF-8 passes as it is
        {"a=%41%62%2f%2F", {{"a", "Ab//"}}},                      // either case of hex digit
        {"flag&&a=1&", {{"flag", ""}, {"a", "1"}}},               // a bare name has an empty value
        {"a=first&a=second", {{"a", "first"}}},
        {"a%20b=c=d", {{"a b", "c=d"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const auto form = decodeForm(c.body);
        ASSERT_TRUE(form) << c.body;
        EXPECT_EQ(*form, c.want) << c.body;
    }
    // Missing fields are simply absent.
    EXPECT_EQ(decodeForm("username=alice")->count("password"), 0u);
}

// Both broken percent escapes and decoded bytes that are not valid UTF-8 are refused. Raw bytes
// are checked too, as "a=\xC3(" shows.
TEST(DecodeForm, RefusesBrokenEscapesAndBytesThatAreNotUtf8) {
    const std::string cases[] = {
        "a=%",
        "a=%4",
        "a=%zz",
        "a=%4g",
        "%=1",
        "a=%FF",
        "a=%C3",
        "a=%C0%AF",        // overlong "/"
        "a=%ED%A0%80",     // a UTF-16 surrogate
        "a=%F4%90%80%80",  // past U+10FFFF
        "a=\xC3(",
        "a=%E2%82",
    };
    for (const auto& body : cases) EXPECT_FALSE(decodeForm(body)) << body;
}

// Unreserved characters such as letters and -_.~ pass unchanged; anything else becomes %XX in
// uppercase hex, with a space as %20 rather than "+". The loop shows decodeForm restores texts
// such as an empty string, "+", "%41" and CRLF.
TEST(FormEncode, KeepsOnlyUnreservedAndRoundTrips) {
    EXPECT_EQ(formEncode("alice"), "alice");
    EXPECT_EQ(formEncode("a b+c&d=e%f"), "a%20b%2Bc%26d%3De%25f");
    EXPECT_EQ(formEncode("-_.~"), "-_.~");
    EXPECT_EQ(formEncode("\xC3\xA9"), "%C3%A9");
    for (const std::string text : {"p@ss w\xC3\xB6rd+%&=;", "", "+", "%41", "line\r\nbreak"}) {
        const auto form = decodeForm("v=" + formEncode(text));
        ASSERT_TRUE(form) << text;
        EXPECT_EQ(form->at("v"), text);
    }
}

// The regex is the one the client searches with, and the token must come back as its first group.
// The exact hidden-input markup must also appear.
TEST(Pages, TheClientFindsTheTokenAndTheFormHasItsFields) {
    const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string page = loginPage(token);
    // The pattern the client searches the page with.
    const std::regex clientPattern(R"re(name="csrf_token"\s+[^>]*value="([^"]*)")re");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(page, match, clientPattern));
    EXPECT_EQ(match[1], token);
    EXPECT_NE(page.find(R"(<input type="hidden" name="csrf_token" value=")" + token + R"(">)"),
              std::string::npos);
    EXPECT_NE(page.find(R"(action="/+webvpn+/index.html")"), std::string::npos);
    EXPECT_NE(page.find(R"(method="post")"), std::string::npos);
    EXPECT_NE(page.find("<title>"), std::string::npos);
    for (const char* field : {"tgroup", "next", "tgcookieset", "username", "password", "Login"}) {
        EXPECT_NE(page.find("name=\"" + std::string(field) + "\""), std::string::npos) << field;
    }

    EXPECT_NE(deniedPage().find("Login denied"), std::string::npos);
    // The signed-in page must contain nothing the client's pattern would take for a token field.
    EXPECT_FALSE(std::regex_search(signedInPage(), clientPattern));
    // messagePage escapes both the title and the body: <, >, & and double quotes become entities.
    const auto message = messagePage("T<i>", "a \"<script>\" & more");
    EXPECT_EQ(message.find("<script>"), std::string::npos);
    EXPECT_NE(message.find("a &quot;&lt;script&gt;&quot; &amp; more"), std::string::npos);
    EXPECT_NE(message.find("<title>T&lt;i&gt;</title>"), std::string::npos);
}

// now starts one hour past the steady clock's epoch, and the store reads it through the Clock
// callback, so tests move time by changing now.
class TokenStoreTest : public ::testing::Test {
  protected:
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    TokenStore::Clock clock = [this] { return now; };
};

// Fifty issued tokens are all distinct lowercase hex of length 64. A token redeems once and then
// fails, and strings that were never issued, including a truncated one, fail.
TEST_F(TokenStoreTest, TokensAreRandomHexAndServeOnce) {
    TokenStore store(clock);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto token = store.issue();
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
    const auto token = *seen.begin();
    EXPECT_TRUE(store.redeem(token));
    EXPECT_FALSE(store.redeem(token));
    EXPECT_FALSE(store.redeem(""));
    EXPECT_FALSE(store.redeem(std::string(64, '0')));
    EXPECT_FALSE(store.redeem(token.substr(0, 63)));
}

// With a 10-minute lifetime, redeeming at 9:59 succeeds but the other token fails at exactly
// 10:00, so validity is strictly shorter than the lifetime. After that failed try, moving now back
// to 5:00 still fails.
TEST_F(TokenStoreTest, ExpiresAfterItsLifetimeAndIsSpentByTheLateTry) {
    TokenStore store(clock, std::chrono::minutes(10));
    const auto early = store.issue(), late = store.issue();
    now += std::chrono::minutes(10) - std::chrono::seconds(1);
    EXPECT_TRUE(store.redeem(early));
    now += std::chrono::seconds(1);
    EXPECT_FALSE(store.redeem(late));
    now -= std::chrono::minutes(5);  // a clock that seemed to step back does not revive it
    EXPECT_FALSE(store.redeem(late));
}

// With a capacity of 2, issuing the third token drops the first, and the two newest stay
// redeemable.
TEST_F(TokenStoreTest, ForgetsTheOldestBeyondItsCapacity) {
    TokenStore store(clock, std::chrono::minutes(10), 2);
    const auto first = store.issue(), second = store.issue(), third = store.issue();
    EXPECT_FALSE(store.redeem(first));
    EXPECT_TRUE(store.redeem(second));
    EXPECT_TRUE(store.redeem(third));
}

}  // namespace
}  // namespace gateway_front
