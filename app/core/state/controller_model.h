#pragma once

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include "core/state/app_controller.h"

namespace talvoren {

// The AppController as the QML pages see it: plain properties (texts, flags, lists of maps) that
// all change with the controller's changed(), and operations that start the controller's
// coroutines and return at once. Pages watch the properties for the outcome; nothing here
// throws. Rules that decide what a page shows (which card is current, when the progress block
// appears) live here so that they are tested without a window.
class ControllerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY changed)
    Q_PROPERTY(QString liUrl READ liUrl NOTIFY changed)
    Q_PROPERTY(QString username READ username NOTIFY changed)
    Q_PROPERTY(QVariantList services READ services NOTIFY changed)
    Q_PROPERTY(bool hasDescriptor READ hasDescriptor NOTIFY changed)
    Q_PROPERTY(QString serviceName READ serviceName NOTIFY changed)
    Q_PROPERTY(QString serviceAddressHint READ serviceAddressHint NOTIFY changed)
    Q_PROPERTY(QVariantList nodes READ nodes NOTIFY changed)
    Q_PROPERTY(QVariantMap selectedNode READ selectedNode NOTIFY changed)
    Q_PROPERTY(bool nodeChoiceOpen READ nodeChoiceOpen NOTIFY changed)
    Q_PROPERTY(double routeProgress READ routeProgress NOTIFY changed)
    Q_PROPERTY(bool showRouteProgress READ showRouteProgress NOTIFY changed)
    Q_PROPERTY(QString serviceUrl READ serviceUrl NOTIFY changed)
    Q_PROPERTY(QString productUrl READ productUrl NOTIFY changed)
    Q_PROPERTY(QString morvicUrl READ morvicUrl NOTIFY changed)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY changed)
    Q_PROPERTY(bool externalControlEnabled READ externalControlEnabled NOTIFY changed)
    Q_PROPERTY(QString pendingLiUrl READ pendingLiUrl NOTIFY changed)
    Q_PROPERTY(QVariantMap versionInfo READ versionInfo NOTIFY changed)
    Q_PROPERTY(bool splitRoutingEnabled READ splitRoutingEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList splitRoutes READ splitRoutes NOTIFY changed)
    Q_PROPERTY(bool logUploadBusy READ logUploadBusy NOTIFY changed)
    Q_PROPERTY(QString logUploadResult READ logUploadResult NOTIFY changed)
    Q_PROPERTY(QVariantMap about READ about NOTIFY changed)

  public:
    // `website`: the product's own web address, shown when the service names none.
    ControllerModel(AppController& controller, QString website, QObject* parent = nullptr);

    AppController& controller() { return controller_; }

    QString status() const;
    QString statusLabel() const;
    bool connected() const { return controller_.status() == VpnStatus::Connected; }
    bool working() const;
    bool busy() const { return controller_.busy(); }
    QString lastError() const { return controller_.lastError().value_or(QString()); }
    bool loggedIn() const { return controller_.loggedIn(); }
    QString liUrl() const { return controller_.liUrl(); }
    QString username() const { return controller_.username(); }
    // Each: id, liUrl, username, serverName, title (name or address), isActive, isCurrent, inUse.
    QVariantList services() const;
    bool hasDescriptor() const { return controller_.liInfo().has_value(); }
    QString serviceName() const;
    QString serviceAddressHint() const;
    // Each: name, protocolLabel, selected.
    QVariantList nodes() const;
    QVariantMap selectedNode() const;
    bool nodeChoiceOpen() const;
    double routeProgress() const { return controller_.routeProgress(); }
    bool showRouteProgress() const;
    QString serviceUrl() const;
    QString productUrl() const;
    QString morvicUrl() const;
    int messageCount() const { return static_cast<int>(controller_.messages().size()); }
    bool externalControlEnabled() const { return controller_.externalControlEnabled(); }
    QString pendingLiUrl() const { return controller_.pendingLiUrl(); }
    QVariantMap versionInfo() const;
    bool splitRoutingEnabled() const { return controller_.splitRoutingEnabled(); }
    // Each: name, target, title ("name  target" or the target alone).
    QVariantList splitRoutes() const;
    bool logUploadBusy() const { return controller_.logUploadBusy(); }
    QString logUploadResult() const { return controller_.logUploadResult().value_or(QString()); }
    // description, team, email, website: the service's own texts, else the built-in ones.
    QVariantMap about() const;

    static QString protocolLabel(VpnProtocol protocol);

    Q_INVOKABLE void connectVpn();
    Q_INVOKABLE void disconnectVpn();
    Q_INVOKABLE void switchService(const QString& id);
    Q_INVOKABLE void selectNode(int index);
    Q_INVOKABLE QString authUrl(const QString& url) const { return controller_.buildAuthUrl(url); }
    Q_INVOKABLE void setExternalControlEnabled(bool enabled) { controller_.setExternalControlEnabled(enabled); }
    Q_INVOKABLE void setSplitRoutingEnabled(bool enabled);
    // "" when the rule was added, else the message to show.
    Q_INVOKABLE QString addSplitRoute(const QString& target, const QString& name);
    Q_INVOKABLE void removeSplitRoute(const QString& target) { controller_.removeSplitRoute(target); }
    // A user name of spaces only changes nothing; a typed password replaces the saved one.
    Q_INVOKABLE void updateService(const QString& id, const QString& username, const QString& password);
    Q_INVOKABLE void removeService(const QString& id) { controller_.removeService(id); }
    Q_INVOKABLE QString logContent() const;
    Q_INVOKABLE void clearLog() { controller_.clearLog(); }
    Q_INVOKABLE void forgetLogUploadResult() { controller_.forgetLogUploadResult(); }
    // The service a log upload goes to until the user picks one: the active one, else the first,
    // else "" (none saved).
    Q_INVOKABLE QString defaultLogServiceId() const;
    // Sends the log to the chosen saved service; with no such service, to the current address.
    Q_INVOKABLE void uploadLogFor(const QString& serviceId);

  signals:
    void changed();

  private:
    bool isCurrent(const ServiceEntry& entry) const;

    AppController& controller_;
    QString website_;
};

}  // namespace talvoren
