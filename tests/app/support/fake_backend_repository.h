/*
 * Stands in for the backend in controller and shell tests. Each operation appends an entry to
 * calls, then hands its arguments to the std::function the test set for it, and throws if none is
 * set. Tests read calls to see which operations ran and in what order; some entries also carry the
 * address, username or URL. Login and log upload first sleep on a timer, so they can only finish
 * by way of the event loop.
 */
#pragma once

#include <QCoroTimer>
#include <QStringList>
#include <functional>

#include "core/repositories/backend_repository.h"

namespace testsupport {

// A backend whose answers the test sets per operation; an unset operation throws. Calls are
// recorded by name.
class FakeBackendRepository : public talvoren::BackendRepository {
public:
    // Each answer is read when the call is made, so a test may swap one in between calls, as
    // several shell tests do.
    std::function<std::optional<talvoren::LiInfo>(QString)> onFetchLiInfo;
    std::function<talvoren::LoginSession(QString, QString, QString)> onLogin;
    std::function<talvoren::NetworkConfig(QString)> onNetworkConfig;
    std::function<QStringList(QString url, Progress)> onRouteTable;
    std::function<talvoren::HeartbeatResponse()> onHeartbeat;
    std::function<talvoren::LiInfo(QString address)> onRefreshLiInfo;
    std::function<void(QString log)> onUploadLog;
    std::function<std::optional<talvoren::VersionInfo>()> onCheckVersion;

    // Entries are appended in call order before the answer runs, so a call whose answer throws is
    // still recorded.
    QStringList calls;

    QCoro::Task<std::optional<talvoren::LiInfo>> fetchLiInfo(QString address) override {
        calls << "fetchLiInfo";
        co_return need(onFetchLiInfo)(address);
    }
    QCoro::Task<talvoren::LoginSession> loginAndCreateSession(QString address, QString password, QString username) override {
        calls << "login:" + address + ":" + username;
        // Because of this short sleep a login always suspends, so its session is only ready after
        // the event loop has run.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return need(onLogin)(address, password, username);
    }
    QCoro::Task<talvoren::NetworkConfig> fetchNetworkConfig(QString token) override {
        calls << "fetchNetworkConfig";
        co_return need(onNetworkConfig)(token);
    }
    // The token is neither recorded nor passed on. The test's function gets the URL and the
    // progress callback, and calls that callback itself with whatever fractions it likes.
    QCoro::Task<QStringList> downloadRouteTable(QString, Progress onProgress, QString url) override {
        calls << "downloadRouteTable:" + url;
        co_return need(onRouteTable)(url, onProgress);
    }
    QCoro::Task<talvoren::HeartbeatResponse> sendHeartbeat(QString, QString, QString) override {
        calls << "sendHeartbeat";
        co_return need(onHeartbeat)();
    }
    QCoro::Task<talvoren::LiInfo> refreshLiInfo(QString, QString address) override {
        calls << "refreshLiInfo:" + address;
        co_return need(onRefreshLiInfo)(address);
    }
    QCoro::Task<void> uploadLog(QString, QString, QString log, QString) override {
        calls << "uploadLog";
        // The longer sleep keeps an upload in flight for a while, so the test can look at the
        // state while the upload is still running.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        need(onUploadLog)(log);
    }
    QCoro::Task<std::optional<talvoren::VersionInfo>> checkVersion(QString) override {
        calls << "checkVersion";
        co_return need(onCheckVersion)();
    }

private:
    // The throw happens inside the coroutine body, so the error comes out of the awaited task and
    // not out of the call that created it.
    template <typename F>
    static const F& need(const F& f) {
        if (!f) throw std::runtime_error("no answer configured");
        return f;
    }
};

}  // namespace testsupport
