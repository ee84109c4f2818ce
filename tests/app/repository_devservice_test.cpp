// The repository end to end against talvoren-devservice and its sample world.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "core/api/api_client.h"
#include "core/repositories/http_backend_repository.h"
#include "support/await_task.h"
#include "support/running_devservice.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testsupport::awaitTask;

// Each test gets its own dev service, started with a fresh temporary log directory, and a client
// and repository aimed at its URL. Members are built in declaration order, so logs and trace exist
// before the service and repository that use their paths.
class RepositoryAgainstDevService : public ::testing::Test {
protected:
    QTemporaryDir logs;
    QTemporaryDir trace;
    testsupport::RunningDevService service{QStringLiteral(TALVOREN_DEVSERVICE_PROGRAM),
                                           {QStringLiteral("--log-dir"), logs.path()}};
    ApiClient api{service.url(), ApiClient::Timing{5000ms, 50ms, 3}};
    HttpBackendRepository repo{api, {"linux", 5000ms, 5000ms, trace.path()}};
};

TEST_F(RepositoryAgainstDevService, SignInConfigureDownloadHeartbeatUploadAndCheck) {
    // An empty URL means the service never came up; its captured log is printed to show why.
    ASSERT_FALSE(service.url().isEmpty()) << service.log().toStdString();

    auto probe = awaitTask(repo.fetchLiInfo(service.url()));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->name, "Talvoren Demo");

    auto session = awaitTask(repo.loginAndCreateSession(service.url(), "wonderland", "alice"));
    EXPECT_FALSE(session.token.isEmpty());
    ASSERT_TRUE(session.userConfig.wireguard);
    EXPECT_EQ(session.userConfig.wireguard->ipaddress, "10.66.0.2/32");
    EXPECT_EQ(session.liInfo.nodes.size(), 2);

    auto config = awaitTask(repo.fetchNetworkConfig(session.token));
    EXPECT_FALSE(config.nodes.isEmpty());

    // The route table URL from the network config wins. The descriptor's URL is the fallback, and
    // an empty string is left when neither has one, which the next assertion rejects.
    const QString tableUrl = config.routeTableUrl.value_or(session.liInfo.routeTableUrl.value_or(QString()));
    ASSERT_FALSE(tableUrl.isEmpty());
    QList<double> progress;
    auto routes = awaitTask(repo.downloadRouteTable(session.token, [&](double p) { progress << p; }, tableUrl));
    EXPECT_TRUE(routes.contains("10.99.0.0/24"));
    // The last progress value reported is expected to be exactly 1.0, the end of the download.
    EXPECT_EQ(progress.back(), 1.0);

    auto beat = awaitTask(repo.sendHeartbeat(session.token, "linux test", session.sessionId));
    EXPECT_EQ(beat.type, HeartbeatReturnType::Confirm);

    awaitTask(repo.uploadLog(session.token, service.url(), "diagnostic summary", "alice"));
    // The upload is expected to land as exactly one file in the log directory the service was
    // started with.
    EXPECT_EQ(QDir(logs.path()).entryList(QDir::Files).size(), 1);

    auto update = awaitTask(repo.checkVersion("0.1.0"));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->latestVersion, "0.2.0");
}

TEST_F(RepositoryAgainstDevService, WrongPasswordIsRefusedWithTheBackendsMessage) {
    try {
        awaitTask(repo.loginAndCreateSession(service.url(), "wrong", "alice"));
        // Reaching this line means the login returned instead of throwing.
        ADD_FAILURE() << "signed in with a wrong password";
    } catch (const ApiException& e) {
        // The exception keeps the backend's own refusal text as its prefix. It is also marked not
        // retryable, so a wrong password is not sent again.
        EXPECT_TRUE(e.message().startsWith("用户认证 失败: ")) << e.message().toStdString();
        EXPECT_FALSE(e.retryable());
    }
}

}  // namespace
}  // namespace talvoren
