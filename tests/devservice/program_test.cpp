// The talvoren-devservice program as the demo runs it: command line, sample world, HTTPS.
#include "http_fetch.h"
#include "qt_print.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QProcess>

#include "support/running_devservice.h"
#include <QRegularExpression>
#include <QSslCertificate>

using devservice_test::fetch;
using devservice_test::valueAt;

namespace {

// Result of one completed run: the exit code and everything written to standard output and
// standard error.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program with the given arguments and blocks with QProcess's default timeout. A run
// that does not finish fails the current test, naming the arguments, and its exit code and output
// are still returned.
Finished runToEnd(const QStringList& arguments) {
    QProcess program;
    program.start(TALVOREN_DEVSERVICE_PROGRAM, arguments);
    EXPECT_TRUE(program.waitForFinished()) << arguments.join(' ').toStdString();
    // Both streams are read only after the process has ended, so each holds the whole of its
    // output.
    return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardOutput()),
            QString::fromLocal8Bit(program.readAllStandardError())};
}

// A running server on a free port; stopped when the object goes.
class RunningService : public testsupport::RunningDevService {
public:
    // Only fixes which executable the shared helper starts; the caller's arguments are moved in
    // unchanged.
    explicit RunningService(QStringList arguments)
        : RunningDevService(QStringLiteral(TALVOREN_DEVSERVICE_PROGRAM), std::move(arguments)) {}
};

// Help must exit with 0 and print to standard output every option, the heartbeat endpoint and each
// quoted world-file key.
TEST(DevServiceProgram, HelpDocumentsOptionsEndpointsAndWorld) {
    const Finished help = runToEnd({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* topic : {"--world", "--listen", "--https-cert", "--https-key", "--log-dir",
                              "/api/v1/vpn/heartbeat", "\"accounts\"", "\"heartbeat\"",
                              "\"route_table\"", "\"update\"", "\"pages\""}) {
        EXPECT_TRUE(help.out.contains(QLatin1String(topic))) << topic;
    }
}

// Each case pairs arguments with an expected exit code and a fragment of standard error.
// Command-line mistakes give 2, and a world file that cannot be read or checked gives 1. The bad
// world's one account has no password, so the message names the field by its path.
TEST(DevServiceProgram, RefusesWhatItCannotServe) {
    testsupport::TempDir dir;
    const QString badWorld = QString::fromStdString(
        dir.write("bad.json", R"({"services": {"demo": {}}, "accounts": [{"username": "a"}]})"));
    const struct {
        QStringList arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"--bogus"}, 2, "unknown argument \"--bogus\""},
        {{"--listen", "nowhere"}, 2, "wants HOST:PORT"},
        {{"--https-key", "k.pem"}, 2, "go together"},
        {{"--world", "/nonexistent/world.json"}, 1, "/nonexistent/world.json"},
        {{"--world", badWorld}, 1, "accounts[0].password: must be a string"},
    };
    for (const auto& c : cases) {
        const Finished run = runToEnd(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.message;
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }
}

// Without --world the sample world beside the program is served: the demo's sign-in works.
TEST(DevServiceProgram, ServesTheSampleWorldByDefault) {
    // No arguments, so no --world. An empty url means the server never came up, and its log is
    // printed to show why.
    RunningService service({});
    ASSERT_FALSE(service.url().isEmpty()) << service.log().toStdString();
    QNetworkAccessManager network;

    // The service name shows which world file was loaded.
    const auto probe = fetch(network, "GET", service.url() + "/api/v1/li/info");
    EXPECT_EQ(valueAt(probe.json(), "/service_name"), QJsonValue("Talvoren Demo"));
    const QByteArray login =
        R"({"username": "alice", "password": "wonderland", "client_nonce": "n"})";
    // Signs in with the sample account. Success is read from the JSON envelope's code field, not
    // the HTTP status.
    const auto signIn = fetch(network, "POST", service.url() + "/api/v1/auth/login", login);
    EXPECT_EQ(valueAt(signIn.json(), "/code"), QJsonValue(200)) << signIn.body.toStdString();
    EXPECT_EQ(fetch(network, "GET", service.url() + "/generate_204").status, 204);

    // The log records each request as method, path, arrow and status. The login line is matched
    // only up to "(" so the test does not fix what follows.
    EXPECT_TRUE(service.logShows("GET /generate_204 -> 204")) << service.log().toStdString();
    EXPECT_TRUE(service.log().contains("POST /api/v1/auth/login -> 200 ("));
    // The password sent in the request body must not appear anywhere in the log.
    EXPECT_FALSE(service.log().contains("wonderland")) << service.log().toStdString();
}

TEST(DevServiceProgram, ServesHttpsWithTheGivenCertificate) {
    testsupport::TempDir dir;
    const testsupport::TestPki pki(dir.path());
    const auto issued = pki.issue("devservice", {"localhost"}, {"127.0.0.1"});
    RunningService service({"--https-cert", QString::fromStdString(issued.certFile), "--https-key",
                            QString::fromStdString(issued.keyFile)});
    ASSERT_TRUE(service.url().startsWith("https://127.0.0.1:")) << service.log().toStdString();

    // The client adds the test CA to the default trusted set, so the handshake verifies normally.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(pki.caFile())));
    QNetworkAccessManager network;
    const auto probe = fetch(network, "GET", service.url() + "/api/v1/li/info", {}, {}, tls);
    EXPECT_EQ(probe.status, 200) << probe.error.toStdString();
    // The advertised service_url must carry the server's own https scheme and port, followed by
    // the pages path.
    EXPECT_EQ(valueAt(probe.json(), "/service_url"),
              QJsonValue(service.url() + "/pages/service.html"));
}

}  // namespace
