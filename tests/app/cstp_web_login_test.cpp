// The CSTP web login against an in-process HTTPS server with a CA made at test time.
#include "core/services/cstp_web_login.h"

#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QTemporaryDir>

#include "core/diagnostics.h"
#include "support/await_task.h"
#include "support/scripted_http_server.h"
#include "support/test_pki.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using Answer = testsupport::ScriptedHttpServer::Answer;

// The CA and the server certificate are made once for the whole suite and issued for localhost and
// 127.0.0.1. Each test gets a new scripted server and an empty log.
class CstpWebLoginTest : public ::testing::Test {
protected:
    // Created in the order directory, CA, certificate, because each needs the one before it.
    // TearDownTestSuite frees them in reverse.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir();
        pki = new testsupport::TestPki(dir->path().toStdString());
        cert = new testsupport::TestPki::Issued(pki->issue("gateway", {"localhost"}, {"127.0.0.1"}));
        // The app trusts the system store; the test adds its own CA to it.
        auto config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QString::fromStdString(pki->caFile()));
        // Sets the process-wide default, so the client's TLS handshake accepts the test server's
        // certificate. The setting stays in place for the rest of the process.
        QSslConfiguration::setDefaultConfiguration(config);
    }
    static void TearDownTestSuite() {
        delete cert;
        delete pki;
        delete dir;
    }
    void SetUp() override {
        // Collects every diagnostic line so tests can check the exact log text. TearDown clears
        // the sink because the lambda captures this fixture.
        setDiagnosticSinkForTesting([this](const QString&, const QString& line) { log << line; });
    }
    void TearDown() override { setDiagnosticSinkForTesting(nullptr); }

    // Runs one full sign-in against the scripted server as user "alice" and waits for the result:
    // a cookie header string on success, nullopt on failure.
    std::optional<QString> login(const QString& password = "pw") {
        CstpWebLogin web(CstpWebLogin::Timing{2000ms, 2000ms, 3000ms});
        return testsupport::awaitTask(web.authenticate("127.0.0.1", server.port(), "alice", password));
    }
    static Answer page(QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {}, int status = 200) {
        return Answer{status, std::move(body), std::move(headers)};
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline testsupport::TestPki* pki = nullptr;
    static inline testsupport::TestPki::Issued* cert = nullptr;
    // Built for each test from the suite's certificate files, so it depends on SetUpTestSuite
    // having set cert first.
    testsupport::ScriptedHttpServer server{QString::fromStdString(cert->certFile), QString::fromStdString(cert->keyFile)};
    QStringList log;
};

// A cookie that arrives again replaces the earlier value but keeps its first position, e.g.
// webvpncontext ends up as ctx2 in first place. The nameless cookie is dropped, and webvpnlogin=1
// and CSRFtoken are added after the first page's cookies.
TEST_F(CstpWebLoginTest, CookiesFromBothAnswersInFirstArrivalOrder) {
    server.answer(page(R"(<form><input type="hidden" name="csrf_token" id="c" value="T0K3N"></form>)",
                       {{"Set-Cookie", "webvpncontext=ctx1; path=/; Secure"}, {"Set-Cookie", "=nameless; path=/"}}));
    server.answer(page("<html>welcome</html>",
                       {{"Set-Cookie", "webvpncontext=ctx2; path=/"}, {"Set-Cookie", "webvpn=S3SS10N==; Secure"}}));
    EXPECT_EQ(login("p&w=x y"), "webvpncontext=ctx2; webvpnlogin=1; CSRFtoken=T0K3N; webvpn=S3SS10N==")
        << log.join("\n").toStdString();

    ASSERT_EQ(server.requests().size(), 2);
    const auto& get = server.requests()[0];
    EXPECT_EQ(get.path, "/+CSCOE+/logon.html");
    EXPECT_EQ(get.headers.value("user-agent"), "AnyConnect");
    const auto& post = server.requests()[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/+webvpn+/index.html");
    EXPECT_EQ(post.headers.value("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.headers.value("cookie"), "webvpncontext=ctx1; webvpnlogin=1; CSRFtoken=T0K3N");
    // The password "p&w=x y" goes out as "p%26w%3Dx%20y", with space, '&' and '=' all
    // percent-encoded.
    EXPECT_EQ(post.body, "tgroup=&next=&tgcookieset=&csrf_token=T0K3N&username=alice&password=p%26w%3Dx%20y&Login=Login");
    EXPECT_TRUE(log.contains("CSTP login page: csrf=found, cookies=webvpncontext,webvpnlogin,CSRFtoken"));
    EXPECT_TRUE(log.contains("CSTP login response: status=200, cookies=webvpncontext,webvpnlogin,CSRFtoken,webvpn"));
}

// A page with no token still leads to the POST, with an empty csrf_token field and no CSRFtoken
// cookie. A webvpn cookie with an empty value, or a page that reports a denial, gives nullopt.
TEST_F(CstpWebLoginTest, MissingTokenEmptyCookieAndDenial) {
    server.answer(page("<form>no token</form>"));
    server.answer(page("ok", {{"Set-Cookie", "webvpn=; path=/"}}));
    EXPECT_EQ(login(), std::nullopt) << "an empty webvpn cookie is no session";
    EXPECT_TRUE(server.requests()[1].body.contains("&csrf_token=&"));
    EXPECT_FALSE(server.requests()[1].headers.value("cookie").contains("CSRFtoken"));
    EXPECT_TRUE(log.contains("CSTP login page: csrf=missing, cookies=webvpnlogin"));

    server.answer(page("<form/>"));
    server.answer(page("<script>location='/+CSCOE+/logon.html?a0=114'</script>Login denied"));
    EXPECT_EQ(login(), std::nullopt);
    // The denial code is taken from the a0= parameter in the page and written to the log.
    EXPECT_TRUE(log.contains("CSTP auth: Login denied (a0=114)"));
}

// A 302 response is read as it stands instead of being followed, so the flow still makes exactly
// two requests. A server that never answers gives nullopt after the Timing limits, with one
// failure line in the log.
TEST_F(CstpWebLoginTest, RedirectsAreNotFollowedAndFailuresGiveNothing) {
    server.answer(page("moved", {{"Location", "https://elsewhere.example/"}}, 302));
    server.answer(page("nope", {}, 404));
    EXPECT_EQ(login(), std::nullopt);
    EXPECT_EQ(server.requests().size(), 2) << "the redirect was read as it is";

    server.answer(Answer{200, "", {}, Answer::Kind::Silent});
    EXPECT_EQ(login(), std::nullopt);
    EXPECT_EQ(log.filter("CSTP auth failed: ").size(), 1);
}

TEST(CstpWebLoginParts, EncodingAndTokenPattern) {
    // Unreserved marks, letters and digits stay as they are. Space, '&', '=' and each UTF-8 byte
    // of a non-ASCII character become %XX.
    EXPECT_EQ(CstpWebLogin::encodeComponent("a-_.!~*'()Z9 &=中"), "a-_.!~*'()Z9%20%26%3D%E4%B8%AD");
    EXPECT_EQ(CstpWebLogin::findCsrfToken(R"(<input name="csrf_token"   type="hidden" value="abc">)"), "abc");
    // The token is only found when name="csrf_token" comes before value in the tag.
    EXPECT_EQ(CstpWebLogin::findCsrfToken(R"(<input value="abc" name="csrf_token">)"), "");
}

}  // namespace
}  // namespace talvoren
