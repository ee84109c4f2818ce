#pragma once

#include <QJsonObject>
#include <chrono>

#include "core/api/api_client.h"
#include "core/repositories/backend_repository.h"

class QNetworkAccessManager;

namespace talvoren {

// The one place that knows the backend's REST API: paths, headers, bodies and the many shapes
// its answers come in, turned into the app's records.
class HttpBackendRepository final : public BackendRepository {
public:
    struct Options {
        QString platformWord;                               // sent to the version check
        std::chrono::milliseconds probeTimeout{10000};
        std::chrono::milliseconds routeTableHeaderTimeout{30000};
        QString traceDirectory;                             // empty: beside the executable, else app data
    };

    HttpBackendRepository(ApiClient& api, Options options);
    ~HttpBackendRepository() override;

    QCoro::Task<std::optional<LiInfo>> fetchLiInfo(QString address) override;
    QCoro::Task<LoginSession> loginAndCreateSession(QString address, QString password, QString username) override;
    QCoro::Task<NetworkConfig> fetchNetworkConfig(QString token) override;
    QCoro::Task<QStringList> downloadRouteTable(QString token, Progress onProgress, QString url) override;
    QCoro::Task<HeartbeatResponse> sendHeartbeat(QString token, QString deviceInfo, QString sessionId) override;
    QCoro::Task<LiInfo> refreshLiInfo(QString token, QString address) override;
    QCoro::Task<void> uploadLog(QString token, QString liUrl, QString log, QString username) override;
    QCoro::Task<std::optional<VersionInfo>> checkVersion(QString version) override;

private:
    LiInfo parseLiInfo(const QString& address, const QJsonObject& object);
    void traceNodes(const QJsonObject& descriptor);
    QString traceFilePath() const;

    ApiClient& api_;
    Options options_;
    QNetworkAccessManager* probeClient_;
};

}  // namespace talvoren
