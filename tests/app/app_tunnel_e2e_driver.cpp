// The whole app core for real: sign-in through talvoren-devservice, then a WireGuard tunnel
// through the real daemon to a real peer, a custom rule that keeps one host local, and the
// disconnect. tests/e2e/app_tunnel.sh builds the world this runs in and sets its addresses in
// the environment; run on its own, it has nothing to talk to and fails at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QCoreApplication>

#include "core/app_settings.h"
#include "core/state/app_controller.h"
#include "support/await_task.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QString commandOutput(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString routeTo(const QString& address) { return commandOutput("ip", {"-4", "route", "get", address}); }

QString environment(const char* name) { return QProcessEnvironment::systemEnvironment().value(name); }

TEST(AppTunnel, SignInConnectKeepALocalHostAndDisconnect) {
    const QString service = environment("E2E_SERVICE");
    ASSERT_FALSE(service.isEmpty()) << "run through tests/e2e/app_tunnel.sh";
    const QString behindPeer = environment("E2E_HOST_BEHIND_PEER");  // a host on the service's routes
    const QString physicalGateway = environment("E2E_PHYSICAL_GATEWAY");

    const AppSettings settings = AppSettings::fromEnvironment();
    auto deps = AppDependencies::build(settings);
    AppController controller({*deps->repository, *deps->vpnService, *deps->preferences, *deps->secureStore,
                              settings.probeHost, settings.platformWord});
    testsupport::awaitTask(controller.startup());

    testsupport::awaitTask(controller.login(service, environment("E2E_PASSWORD"), environment("E2E_USER")));
    ASSERT_FALSE(controller.lastError()) << controller.lastError()->toStdString();
    ASSERT_TRUE(controller.loggedIn());
    std::optional<LiNode> wireguard;
    for (const auto& node : controller.availableNodes()) {
        if (node.protocol == VpnProtocol::Wireguard) wireguard = node;
    }
    ASSERT_TRUE(wireguard) << "the service offers a WireGuard node";
    controller.selectNode(*wireguard);
    ASSERT_EQ(controller.addSplitRoute(behindPeer, "kept local"), std::nullopt);

    testsupport::awaitTask(controller.connect());
    ASSERT_FALSE(controller.lastError()) << controller.lastError()->toStdString();
    ASSERT_TRUE(runUntil([&] { return controller.status() == VpnStatus::Connected; }, 10s));
    EXPECT_EQ(controller.selectedProtocol(), VpnProtocol::Wireguard);

    // The service's routes go into the tunnel, except the host the rule keeps local. The daemon
    // installs routes just after it answers, so both are waited for.
    QString tunnelIface;
    ASSERT_TRUE(runUntil([&] {
        const QString sibling = routeTo(behindPeer.section('.', 0, 2) + ".2");
        if (!sibling.contains(" dev utun")) return false;
        tunnelIface = sibling.section(" dev ", 1).section(' ', 0, 0);
        return true;
    }, 10s)) << routeTo(behindPeer.section('.', 0, 2) + ".2").toStdString();
    EXPECT_TRUE(runUntil([&] { return routeTo(behindPeer).contains("via " + physicalGateway + " dev eth0"); }, 10s))
        << routeTo(behindPeer).toStdString();

    // Removing the rule while connected sends the host through the tunnel, where the peer answers.
    controller.removeSplitRoute(behindPeer);
    EXPECT_TRUE(runUntil([&] { return routeTo(behindPeer).contains(" dev " + tunnelIface); }, 10s))
        << routeTo(behindPeer).toStdString();
    QProcess ping;
    ping.start("ping", {"-q", "-c1", "-W3", behindPeer});
    ASSERT_TRUE(ping.waitForFinished(10000));
    EXPECT_EQ(ping.exitCode(), 0) << "ping through the tunnel";

    testsupport::awaitTask(controller.disconnect());
    EXPECT_TRUE(runUntil([&] { return controller.status() == VpnStatus::Disconnected; }, 10s));
    EXPECT_TRUE(runUntil([&] { return !commandOutput("ip", {"-4", "route", "show"}).contains(tunnelIface); }, 10s))
        << "the tunnel's routes are gone";
    EXPECT_FALSE(controller.lastError());
    controller.dispose();
    deps->dispose();
}

}  // namespace
}  // namespace talvoren
