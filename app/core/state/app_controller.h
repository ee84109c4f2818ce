#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "core/models/auth_models.h"
#include "core/services/connectivity_probe.h"

namespace talvoren {

class BackendRepository;
class PlatformVpnService;
class PreferenceStore;
class SecureStore;

// The whole state of the desktop app and its workflows. Pages only read the state and call the
// operations; every change ends with changed(), and no failure escapes to a page: it becomes a
// message in lastError.
class AppController : public QObject {
    Q_OBJECT
public:
    // Every limit of the workflows. Tests shrink the ones they need; the app uses the defaults.
    struct Timing {
        std::chrono::milliseconds probe{5000};
        std::chrono::milliseconds connectRequest{90000};
        std::chrono::milliseconds terminalWait{90000};
        std::chrono::milliseconds statusCall{2000};
        std::chrono::milliseconds statusPause{200};
        std::chrono::milliseconds watchdog{120000};
        std::chrono::milliseconds stuckDisconnect{3000};
        std::chrono::milliseconds userDisconnect{2000};
        std::chrono::milliseconds switchDisconnect{3000};
        // One second of the heartbeat interval (30..3600 s); tests shrink it.
        std::chrono::milliseconds heartbeatSecond{1000};
    };

    struct Dependencies {
        BackendRepository& repository;
        PlatformVpnService& vpnService;
        PreferenceStore& preferences;
        SecureStore& secureStore;
        QString probeHost;
        QString platformWord = QStringLiteral("linux");
        ConnectivityProbe probe = lookupProbe;
        Timing timing = {};
    };

    static constexpr const char* kAppVersion = "0.1.0";

    explicit AppController(Dependencies dependencies, QObject* parent = nullptr);
    ~AppController() override;

    // ---- state (read by pages)
    VpnStatus status() const { return status_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    bool loggedIn() const { return !token_.isEmpty(); }
    const QString& liUrl() const { return liUrl_; }
    const QString& username() const { return username_; }
    const QString& token() const { return token_; }
    const QString& sessionId() const { return sessionId_; }
    const std::optional<LiInfo>& liInfo() const { return liInfo_; }
    const std::optional<UserConfig>& userConfig() const { return userConfig_; }
    const std::optional<LiNode>& selectedNode() const { return selectedNode_; }
    VpnProtocol selectedProtocol() const { return selectedProtocol_; }
    const std::optional<NetworkConfig>& networkConfig() const { return networkConfig_; }
    double routeProgress() const { return routeProgress_; }
    const QList<PushMessage>& messages() const { return messages_; }
    const QList<SplitRoute>& splitRoutes() const { return splitRoutes_; }
    const QList<ServiceEntry>& services() const { return services_; }
    bool splitRoutingEnabled() const { return splitRoutingEnabled_; }
    bool externalControlEnabled() const { return externalControlEnabled_; }
    const QString& pendingLiUrl() const { return pendingLiUrl_; }
    const std::optional<VersionInfo>& versionInfo() const { return versionInfo_; }
    bool versionCheckBusy() const { return versionCheckBusy_; }
    bool logUploadBusy() const { return logUploadBusy_; }
    const std::optional<QString>& logUploadResult() const { return logUploadResult_; }
    AppLocale locale() const { return locale_; }
    bool heartbeatRunning() const { return heartbeatTimer_.isActive(); }
    int heartbeatFailures() const { return heartbeatFailures_; }

    // ---- services and sign-in
    QCoro::Task<void> login(QString liUrl, QString password, QString username);
    QCoro::Task<void> switchService(QString id);
    QCoro::Task<void> saveCurrentAsService();
    QCoro::Task<std::optional<QString>> getSavedPassword(QString id);
    QCoro::Task<void> setSavedPassword(QString id, QString password);
    void updateServiceUsername(const QString& id, const QString& username);
    void removeService(const QString& id);
    std::optional<ServiceEntry> findServiceByUrl(const QString& url) const;
    // None when the address leads to a service, else the message to show.
    QCoro::Task<std::optional<QString>> resolveServiceAddress(QString address);
    QList<LiNode> availableNodes() const;
    QList<VpnProtocol> availableProtocolsForNode() const;
    void selectNode(const LiNode& node);
    void selectProtocol(VpnProtocol protocol);
    QString buildAuthUrl(const QString& url) const;

    // ---- connection
    QCoro::Task<void> connect();
    QCoro::Task<void> disconnect();

    // ---- split routing
    static bool isValidSplitTarget(const QString& target);
    std::optional<QString> addSplitRoute(const QString& target, const QString& name);
    void removeSplitRoute(const QString& target);
    QCoro::Task<void> setSplitRoutingEnabled(bool enabled);
    // The enabled rules as the ranges the daemon keeps off the tunnel: "a.b.c.d/32" or
    // "a.b.c.0/24", whatever spelling the user typed.
    static QStringList excludedRanges(const QList<SplitRoute>& rules);

    // ---- switches, logs, version
    void setExternalControlEnabled(bool enabled);
    void setPendingLiUrl(const QString& address);
    void setLocale(AppLocale locale);
    QCoro::Task<void> checkVersion();
    QCoro::Task<void> uploadLog(std::optional<QString> liUrl = std::nullopt);
    void clearLog();
    // Hides an earlier upload result without telling anyone (the upload page does it as it opens).
    void forgetLogUploadResult();
    QString collectLogContent(const QDateTime& now) const;
    QString deviceInfo() const;

    // The first loading (saved services, automatic sign-in, switches); the shell starts it right
    // after construction.
    QCoro::Task<void> startup();

    void dispose();

    // The DNS list handed to the tunnel once it is up.
    static NetworkConfig buildEffectiveNetworkConfig(const LiNode& node, const NetworkConfig& config);

signals:
    void changed();

private:
    QCoro::Task<void> loadServices();
    QCoro::Task<void> tryAutoLogin();
    void loadToggles();
    void applySession(const LoginSession& session);
    void autoSelectSingleNode();
    QCoro::Task<void> loadPostLoginNetworkConfig();
    void clearConnectionState();
    void saveServiceList();

    // Signs in and, on success, makes the account current (`newAccount`: the previous
    // account's connection state goes); a failure becomes lastError.
    QCoro::Task<void> signIn(QString liUrl, QString password, QString username, bool newAccount);
    // A running tunnel follows rule changes at once.
    QCoro::Task<void> pushExcludedRanges();
    QCoro::Task<VpnStatus> waitForTerminalStatus();
    QCoro::Task<void> resetStuckConnectingState();
    void armConnectWatchdog();
    void stopConnectWatchdog();
    QCoro::Task<void> onWatchdog();
    void onStatus(VpnStatus status);

    void startHeartbeat();
    void stopHeartbeat();
    QCoro::Task<void> doHeartbeat();
    void handleHeartbeatResponse(const HeartbeatResponse& response);
    QCoro::Task<void> refreshLi();

    void setError(std::optional<QString> message);
    void notify() { emit changed(); }

    BackendRepository& repository_;
    PlatformVpnService& vpn_;
    PreferenceStore& preferences_;
    SecureStore& secure_;
    QString probeHost_;
    QString platformWord_;
    ConnectivityProbe probe_;
    Timing timing_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QTimer heartbeatTimer_;
    QTimer connectWatchdog_;
    QTimer suppressTimer_;
    int heartbeatFailures_ = 0;
    bool suppressConnected_ = false;
    AppLocale locale_ = AppLocale::Zh;
    QString liUrl_;
    QString username_;
    QString token_;
    QString sessionId_;
    QString password_;
    std::optional<LiInfo> liInfo_;
    std::optional<UserConfig> userConfig_;
    std::optional<LiNode> selectedNode_;
    VpnProtocol selectedProtocol_ = VpnProtocol::Auto;
    std::optional<NetworkConfig> networkConfig_;
    double routeProgress_ = 0;
    VpnStatus status_ = VpnStatus::Disconnected;
    QList<PushMessage> messages_;
    QList<SplitRoute> splitRoutes_;
    std::optional<QString> lastError_;
    bool busy_ = false;
    QList<ServiceEntry> services_;
    bool splitRoutingEnabled_ = true;
    bool externalControlEnabled_ = false;
    QString pendingLiUrl_;
    std::optional<VersionInfo> versionInfo_;
    bool versionCheckBusy_ = false;
    bool logUploadBusy_ = false;
    std::optional<QString> logUploadResult_;
};

// The composition root: one API client, one VPN service, one repository and the stores.
class AppDependencies {
public:
    static std::unique_ptr<AppDependencies> build(const struct AppSettings& settings);
    ~AppDependencies();
    void dispose();

    class ApiClient* apiClient;
    class VpnChannel* channel;
    PreferenceStore* preferences;
    SecureStore* secureStore;
    PlatformVpnService* vpnService;
    BackendRepository* repository;

private:
    AppDependencies() = default;
    struct Owned;
    std::unique_ptr<Owned> owned_;
};

}  // namespace talvoren
