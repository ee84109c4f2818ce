// The daemon bridge against the real talvoren-vpnhost (started by the test in its own mount
// namespace, so the real socket path is used without touching the host) and against a scripted
// socket server for the failure shapes.
#include "core/services/daemon_bridge.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <QtEndian>

#include "support/await_task.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testsupport::awaitTask;

// Runs the task to completion and returns the ChannelError it throws. If the task succeeds, it
// records a test failure and returns an empty error, so the caller's checks still run. Any other
// exception type passes through.
ChannelError channelError(QCoro::Task<QVariant> task) {
    try {
        awaitTask(std::move(task));
    } catch (const ChannelError& e) {
        return e;
    }
    ADD_FAILURE() << "no ChannelError";
    return ChannelError("", "");
}

class RealDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Requires the in-netns wrapper, because the test mounts over /tmp and uses the real
        // socket path.
        ASSERT_EQ(qgetenv("TALVOREN_IN_NETNS"), "1") << "run through tests/support/in-netns.sh";
        // The daemon writes its log to /tmp: give it a private one, after taking the program out
        // of a checkout that may itself live under /tmp.
        QDir().mkpath("/run/bridge-test");
        QFile::remove("/run/bridge-test/talvoren-vpnhost");
        ASSERT_TRUE(QFile::copy(TALVOREN_VPNHOST_PROGRAM, "/run/bridge-test/talvoren-vpnhost"));
        ASSERT_EQ(::mount("tmpfs", "/tmp", "tmpfs", 0, nullptr), 0);
    }

    void SetUp() override {
        // A new daemon is started for every test and killed in TearDown, so no state carries over
        // from one test to the next.
        daemon.start("/run/bridge-test/talvoren-vpnhost", {"daemon", "--child"});
        ASSERT_TRUE(daemon.waitForStarted());
        // Waits up to 100 × 20 ms = 2 s for the socket file to appear. If it never appears, the
        // test goes on and its calls fail.
        for (int i = 0; i < 100 && !QFile::exists("/var/run/talvoren-vpn.sock"); ++i) QThread::msleep(20);
    }
    void TearDown() override {
        daemon.kill();
        daemon.waitForFinished();
    }

    QProcess daemon;
    DaemonBridge bridge{"/var/run/talvoren-vpn.sock"};
};

// Each bridge method reaches the daemon. A connect with only a protocol is refused with
// DAEMON_ERROR, and the daemon's message can then be read back with getLastError. A method the
// daemon does not know gives UNIMPLEMENTED.
TEST_F(RealDaemon, EveryMethodReachesTheDaemon) {
    EXPECT_EQ(awaitTask(bridge.invoke("getStatus")), QVariant("disconnected"));
    EXPECT_TRUE(awaitTask(bridge.invoke("getLastError")).isNull()) << "no failure yet";

    auto refused = channelError(bridge.invoke("connect", {{"protocol", "wireguard"}}));
    EXPECT_EQ(refused.code(), "DAEMON_ERROR");
    EXPECT_EQ(refused.message(), "WireGuard 需要 server / keys");
    EXPECT_EQ(awaitTask(bridge.invoke("getLastError")), QVariant("WireGuard 需要 server / keys"));

    EXPECT_NO_THROW(awaitTask(bridge.invoke("applyNetworkConfig", {{"dnsServers", QStringList{"10.0.0.53"}},
                                                                  {"routes", QStringList{}}, {"mtu", 1380}})));
    EXPECT_NO_THROW(awaitTask(bridge.invoke("applyDefaultRoute")));
    EXPECT_NO_THROW(awaitTask(bridge.invoke("disconnect")));
    EXPECT_EQ(channelError(bridge.invoke("fly")).code(), "UNIMPLEMENTED");
}

TEST_F(RealDaemon, AGoneDaemonIsUnreachable) {
    daemon.kill();
    daemon.waitForFinished();
    // With the process gone and its socket file removed, the bridge cannot reach the daemon at
    // all.
    QFile::remove("/var/run/talvoren-vpn.sock");
    EXPECT_EQ(channelError(bridge.invoke("getStatus")).code(), "DAEMON_UNREACHABLE");
}

// A stand-in daemon whose answers are raw frames the test chooses.
class ScriptedDaemon : public ::testing::Test {
protected:
    // For each request, the server reads all pending bytes, then writes reply if one is set.
    // Otherwise it drops the connection if close is set, or says nothing, which leaves the request
    // hanging.
    void SetUp() override {
        // Clears a socket file left over from an earlier run, so that listen succeeds.
        QLocalServer::removeServer(path());
        ASSERT_TRUE(server.listen(path()));
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            auto* socket = server.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                if (reply) {
                    socket->write(*reply);
                } else if (close) {
                    socket->disconnectFromServer();
                }
            });
        });
    }
    QString path() const { return QDir::tempPath() + "/bridge-scripted.sock"; }
    // Prefixes the body with its length as a 4-byte big-endian number. An empty body becomes four
    // zero bytes.
    static QByteArray frame(const QByteArray& body) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(static_cast<quint32>(body.size()), out.data());
        return out + body;
    }

    QLocalServer server;
    std::optional<QByteArray> reply;
    bool close = false;
    DaemonBridge bridge{path(), DaemonBridge::Timing{1000ms, 300ms}};
};

// An empty frame, silence and a dropped connection all give DAEMON_NO_ANSWER. An "ok":false answer
// gives DAEMON_ERROR with its error text as the message. A valid answer yields its status value,
// and extra fields such as iface are ignored.
TEST_F(ScriptedDaemon, FailureShapes) {
    reply = frame("");
    EXPECT_EQ(channelError(bridge.invoke("getStatus")).code(), "DAEMON_NO_ANSWER");
    reply = frame(R"({"ok":false,"error":"bad_request"})");
    auto refused = channelError(bridge.invoke("getStatus"));
    EXPECT_EQ(refused.code(), "DAEMON_ERROR");
    EXPECT_EQ(refused.message(), "bad_request");
    reply.reset();
    EXPECT_EQ(channelError(bridge.invoke("getStatus")).code(), "DAEMON_NO_ANSWER") << "a daemon that hangs";
    close = true;
    EXPECT_EQ(channelError(bridge.invoke("getStatus")).code(), "DAEMON_NO_ANSWER");
    close = false;
    reply = frame(R"({"ok":true,"status":"connected","iface":"utun3"})");
    EXPECT_EQ(awaitTask(bridge.invoke("getStatus")), QVariant("connected"));
}

// requestFor maps channel method names to daemon op names. applyNetworkConfig keeps its parameters
// at the top level of the request, while connect nests them under "params".
TEST(DaemonBridgeRequests, ChannelCallsBecomeDaemonRequests) {
    EXPECT_EQ(DaemonBridge::requestFor("getStatus", {}), (QJsonObject{{"op", "status"}}));
    EXPECT_EQ(DaemonBridge::requestFor("getLastError", {}), (QJsonObject{{"op", "get_last_error"}}));
    EXPECT_EQ(DaemonBridge::requestFor("applyDefaultRoute", {}), (QJsonObject{{"op", "default_route"}}));
    auto config = DaemonBridge::requestFor("applyNetworkConfig", {{"mtu", 1380}, {"routes", QStringList{"10.0.0.0/8"}}});
    EXPECT_EQ(config.value("op").toString(), "network_config");
    EXPECT_EQ(config.value("mtu").toInt(), 1380);
    auto connect = DaemonBridge::requestFor("connect", {{"server", "gw"}, {"port", 443}});
    EXPECT_EQ(connect.value("params").toObject().value("port").toInt(), 443);
}

}  // namespace
}  // namespace talvoren
