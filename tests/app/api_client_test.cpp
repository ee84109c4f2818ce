// ApiClient against a scripted HTTP server on loopback, with shrunk time-outs.
#include "core/api/api_client.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTcpServer>

#include "core/models/json_rules.h"
#include "support/await_task.h"
#include "support/scripted_http_server.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using Answer = testsupport::ScriptedHttpServer::Answer;

// Each test gets a fresh scripted server and a client aimed at its base URL. The shrunk timing
// allows three attempts, and the 570 ms check below shows the 200 ms pause doubling between them.
class ApiClientTest : public ::testing::Test {
protected:
    testsupport::ScriptedHttpServer server;
    // This must stay declared after server: members are built in declaration order, and baseUrl()
    // has to be ready when the client is constructed.
    ApiClient client{server.baseUrl(), ApiClient::Timing{300ms, 200ms, 3}};

    // Runs a call and returns the ApiException it throws (fails the test when there is none).
    template <typename Call>
    ApiException failure(Call call) {
        try {
            testsupport::awaitTask(call());
        } catch (const ApiException& e) {
            return e;
        }
        // Only ApiException is caught, so any other exception leaves this helper and fails the
        // test. With no exception at all, the failure is recorded and an empty, non-retryable
        // exception is returned so the caller's later checks fail as well.
        ADD_FAILURE() << "no ApiException";
        return ApiException("", std::nullopt, false);
    }
};

TEST(ApiClientBaseUrl, Normalisation) {
    EXPECT_EQ(ApiClient::normalizeBaseUrl("  api.example.com/ "), "https://api.example.com");
    EXPECT_EQ(ApiClient::normalizeBaseUrl("http://h:8600/client/"), "http://h:8600/client");
    EXPECT_EQ(ApiClient::normalizeBaseUrl("   "), "");
}

TEST_F(ApiClientTest, ServerErrorsAreRetriedWithGrowingPauses) {
    // Every attempt gets 503, so the client uses up its three attempts and reports the last status
    // as retryable.
    server.answerAlways({503, "", {}});
    QElapsedTimer timer;
    timer.start();
    auto e = failure([&] { return client.getJson("/api/v1/x"); });
    EXPECT_EQ(e.message(), "服务端错误(503)");
    EXPECT_EQ(e.statusCode(), 503);
    EXPECT_TRUE(e.retryable());
    EXPECT_EQ(server.requests().size(), 3);
    // Pauses of 200 and 400 ms; Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(timer.elapsed(), 570) << "pauses of 200 and 400 ms";
    EXPECT_EQ(e.toString(), "ApiException(status: 503, retryable: true, message: 服务端错误(503))");
}

// A 4xx is not retried: the client fails after one request and uses the trimmed body as the
// message.
TEST_F(ApiClientTest, ClientErrorsFailAtOnceWithTheBody) {
    server.answer(404, "  not found \n");
    auto e = failure([&] { return client.getJson("/x"); });
    EXPECT_EQ(e.message(), "not found");
    EXPECT_EQ(e.statusCode(), 404);
    EXPECT_FALSE(e.retryable());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ApiClientTest, BodiesThatAreNotObjects) {
    // A JSON array parses but is not an object, so the client rejects it without retrying.
    server.answer(200, "[1,2]");
    auto e = failure([&] { return client.getJson("/x"); });
    EXPECT_EQ(e.message(), "响应格式错误：期望JSON对象");
    EXPECT_FALSE(e.retryable());

    server.answer(200, "");
    // An empty 200 body yields an empty object rather than an error.
    EXPECT_TRUE(testsupport::awaitTask(client.getJson("/x")).isEmpty());

    server.answer(200, "{not json");
    EXPECT_THROW(testsupport::awaitTask(client.getJson("/x")), json::FormatError);
    // There are three requests in total, one per call so far. Malformed JSON surfaces as
    // json::FormatError rather than ApiException, and none of these failures is retried.
    EXPECT_EQ(server.requests().size(), 3) << "format errors are not retried";

    // The body holds one byte that is not valid UTF-8. Decoding replaces it instead of raising a
    // format error, and the valid é survives.
    server.answer(200, "{\"name\":\"caf\xC3\xA9 \xFF\"}");
    EXPECT_EQ(testsupport::awaitTask(client.getJson("/x")).value("name").toString(), QString::fromUtf8("café \xEF\xBF\xBD"));
}

TEST_F(ApiClientTest, HeadersAndBody) {
    server.answer(200, "{\"ok\":true}");
    auto answer = testsupport::awaitTask(client.postJson("/api/v1/auth/login?x=1", QJsonObject{{"user", "alice"}},
                                                 {{"Accept", "text/plain"}, {"X-Li-Domain", "demo"}}));
    EXPECT_TRUE(answer.value("ok").toBool());
    // The server records header names in lower case, and the query string stays part of the path.
    // The caller's Accept replaces the client's default, while Content-Type is still set.
    const auto& request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/auth/login?x=1");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.headers.value("accept"), "text/plain") << "the caller's header wins";
    EXPECT_EQ(request.headers.value("x-li-domain"), "demo");
    EXPECT_EQ(request.body, "{\"user\":\"alice\"}");
}

TEST_F(ApiClientTest, SilentServerTimesOutAfterThreeAttempts) {
    // Silent answers take the request but never reply, so each attempt ends in the client's own
    // time-out. There is no status code, and the error counts as retryable.
    server.answerAlways(Answer{200, "", {}, Answer::Kind::Silent});
    auto e = failure([&] { return client.getJson("/x"); });
    EXPECT_EQ(e.message(), "请求超时，请检查网络");
    EXPECT_EQ(e.statusCode(), std::nullopt);
    EXPECT_TRUE(e.retryable());
    EXPECT_EQ(server.requests().size(), 3);
}

TEST(ApiClientNetwork, RefusedConnectionsAreReportedAsNoNetwork) {
    // Listening on port 0 gets a free port from the system, and closing the server at the end of
    // the block leaves that port refusing connections. The 10 ms pauses keep the three attempts
    // quick.
    quint16 port;
    {
        QTcpServer gone;
        gone.listen(QHostAddress::LocalHost, 0);
        port = gone.serverPort();
    }
    ApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), ApiClient::Timing{300ms, 10ms, 3});
    try {
        testsupport::awaitTask(client.getJson("/x"));
        ADD_FAILURE() << "no exception";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.message(), "网络不可用，请检查网络连接");
    }
}

}  // namespace
}  // namespace talvoren
