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

    // The answer rules, pure so they can be tested and fuzzed on their own.
    static QJsonObject unwrapData(const QJsonObject& answer, const QString& context);
    static QStringList parseRouteList(const QString& text);
    static QStringList extractCidrs(const QString& text);
    static NetworkConfig parseNetworkConfig(const QJsonObject& answer);
    static HeartbeatResponse parseHeartbeat(const QJsonObject& answer);
    static std::optional<VersionInfo> parseVersion(const QJsonObject& answer);
    static std::optional<LiInfo> parseProbeAnswer(const QString& address, const QJsonObject& answer);
    // A node as it may be written to a log: private keys masked.
    static QJsonObject maskedNode(const QJsonObject& node);

    static constexpr const char* kAppVersion = "0.1.0";

private:
    LiInfo parseLiInfo(const QString& address, const QJsonObject& object);
    void traceNodes(const QJsonObject& descriptor);
    QString traceFilePath() const;

    ApiClient& api_;
    Options options_;
    QNetworkAccessManager* probeClient_;
};

}  // namespace talvoren
