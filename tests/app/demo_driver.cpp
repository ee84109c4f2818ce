// Run by scripts/demo.sh --check inside the demo world: the app's core signs in at the local
// backend, connects over each protocol the service offers (SSL-VPN through the gateway's web
// login, then WireGuard), reaches the host behind the gateway, and disconnects.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "core/app_settings.h"
#include "core/repositories/preference_store.h"
#include "core/state/app_controller.h"
#include "support/await_task.h"
#include "support/controller_world.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::runUntil;

QString environment(const char* name) { return QProcessEnvironment::systemEnvironment().value(name); }

// Runs a program to its end; its exit code, and its output in `output`.
int run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) return -1;
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST(Demo, SignInConnectOverEachProtocolReachTheHostAndDisconnect) {
    const QString service = environment("DEMO_SERVICE");
    ASSERT_FALSE(service.isEmpty()) << "run through scripts/demo.sh --check";
    const QString host = environment("DEMO_HOST_BEHIND_GATEWAY");
    const QString ctl = environment("DEMO_CTL");

    const AppSettings settings = AppSettings::fromEnvironment();
    settings.applyExtraTrust();
    auto deps = AppDependencies::build(settings);
    AppController controller({*deps->repository, *deps->vpnService, *deps->preferences, *deps->secureStore,
                              settings.probeHost, settings.platformWord});
    awaitTask(controller.startup());
    awaitTask(controller.login(service, environment("DEMO_PASSWORD"), environment("DEMO_USER")));
    ASSERT_FALSE(controller.lastError()) << controller.lastError()->toStdString();

    for (const VpnProtocol protocol : {VpnProtocol::Ssl, VpnProtocol::Wireguard}) {
        const char* name = protocol == VpnProtocol::Ssl ? "SSL-VPN" : "WireGuard";
        SCOPED_TRACE(name);
        std::optional<LiNode> node;
        for (const auto& candidate : controller.availableNodes()) {
            if (candidate.protocol == protocol) node = candidate;
        }
        ASSERT_TRUE(node) << "the demo service offers a node for each protocol";
        controller.selectNode(*node);
        awaitTask(controller.connect());
        ASSERT_FALSE(controller.lastError()) << controller.lastError()->toStdString();
        ASSERT_TRUE(runUntil([&] { return controller.status() == VpnStatus::Connected; }, 15s));

        QString status;
        EXPECT_EQ(run(ctl, {"--json", "status"}, &status), 0);
        EXPECT_TRUE(status.contains("\"status\":\"connected\"")) << status.toStdString();
        // The host is reachable outside the tunnel too (the gateway owns it), so the route must
        // point into the tunnel and the tunnel must count the answers. The daemon installs
        // routes just after it answers the connect.
        QString route;
        EXPECT_TRUE(runUntil([&] { return run("ip", {"-4", "route", "get", host}, &route) == 0 && route.contains(" dev utun"); }, 10s))
            << route.toStdString();
        EXPECT_EQ(run("ping", {"-c", "2", "-W", "2", host}), 0) << "the host behind the gateway answers";
        QString stats;
        EXPECT_EQ(run(ctl, {"--json", "stats"}, &stats), 0);
        EXPECT_TRUE(stats.contains("\"rxBytes\":") && !stats.contains("\"rxBytes\":0,")) << stats.toStdString();

        awaitTask(controller.disconnect());
        EXPECT_TRUE(runUntil([&] { return controller.status() == VpnStatus::Disconnected; }, 10s));
        EXPECT_EQ(run(ctl, {"--json", "status"}, &status), 0);
        EXPECT_TRUE(status.contains("\"status\":\"disconnected\"")) << status.toStdString();
        std::printf("demo: %s connected, %s answered, disconnected\n", name, qPrintable(host));
    }
    controller.dispose();
    deps->dispose();
}

}  // namespace
}  // namespace talvoren
