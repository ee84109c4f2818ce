#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "core/repositories/preference_store.h"
#include "core/repositories/secure_store.h"
#include "core/services/platform_vpn_service.h"
#include "core/state/app_controller.h"
#include "support/fake_backend_repository.h"
#include "support/fake_vpn_channel.h"

namespace testsupport {

inline void runFor(std::chrono::milliseconds time) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Every limit of the controller's workflows shrunk to what a test can wait for.
inline talvoren::AppController::Timing fastTiming() {
    using namespace std::chrono_literals;
    talvoren::AppController::Timing timing;
    timing.probe = 200ms;
    timing.connectRequest = 300ms;
    timing.terminalWait = 600ms;
    timing.statusCall = 100ms;
    timing.statusPause = 10ms;
    timing.watchdog = 5000ms;
    timing.stuckDisconnect = 100ms;
    timing.userDisconnect = 100ms;
    timing.switchDisconnect = 100ms;
    timing.heartbeatSecond = 1ms;
    return timing;
}

// What an AppController runs on in tests: a backend and a daemon channel whose answers the test
// decides, in-memory stores, a real PlatformVpnService and a probe that answers `probe`.
// `repository` is the fake unless a test points it at a real one.
struct ControllerWorld {
    FakeBackendRepository repo;
    talvoren::BackendRepository* repository = &repo;
    FakeVpnChannel channel;
    talvoren::MemorySecureStore secure;
    talvoren::MemoryPreferenceStore prefs;
    talvoren::PlatformVpnService vpn{
        channel, secure,
        {std::chrono::milliseconds(20), std::chrono::milliseconds(100),
         [](QString h, QStringList, QStringList) -> QCoro::Task<std::optional<QString>> { co_return h; },
         [](QString, int, QString, QString) -> QCoro::Task<std::optional<QString>> { co_return QString("webvpn=C"); }}};
    talvoren::ProbeResult probe = talvoren::ProbeResult::Reachable;
    QStringList probedHosts;

    std::unique_ptr<talvoren::AppController> makeController(talvoren::AppController::Timing timing = fastTiming()) {
        return std::make_unique<talvoren::AppController>(talvoren::AppController::Dependencies{
            *repository, vpn, prefs, secure, "probe.example", "linux",
            [this](QString host, std::chrono::milliseconds) -> QCoro::Task<talvoren::ProbeResult> {
                probedHosts << host;
                co_return probe;
            },
            timing});
    }
};

}  // namespace testsupport
