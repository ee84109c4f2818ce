/*
 * Declares what the app requests from the service backend, with each call an asynchronous QCoro
 * task awaited by the caller. Implementations report failures either by returning none, as
 * fetchLiInfo does, or by throwing from the awaited task.
 */
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/models/auth_models.h"

namespace talvoren {

// Everything the app asks of the service's backend.
class BackendRepository {
public:
    using Progress = std::function<void(double fraction)>;

    // The virtual destructor lets an implementation be deleted through a BackendRepository
    // pointer.
    virtual ~BackendRepository() = default;

    // The descriptor the service address answers with, or none for any problem.
    virtual QCoro::Task<std::optional<LiInfo>> fetchLiInfo(QString address) = 0;
    virtual QCoro::Task<LoginSession> loginAndCreateSession(QString address, QString password, QString username) = 0;
    virtual QCoro::Task<NetworkConfig> fetchNetworkConfig(QString token) = 0;
    virtual QCoro::Task<QStringList> downloadRouteTable(QString token, Progress onProgress, QString url) = 0;
    virtual QCoro::Task<HeartbeatResponse> sendHeartbeat(QString token, QString deviceInfo, QString sessionId) = 0;
    virtual QCoro::Task<LiInfo> refreshLiInfo(QString token, QString address) = 0;
    virtual QCoro::Task<void> uploadLog(QString token, QString liUrl, QString log, QString username) = 0;
    virtual QCoro::Task<std::optional<VersionInfo>> checkVersion(QString version) = 0;
};

}  // namespace talvoren
