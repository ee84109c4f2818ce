#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace talvoren {

// "orvanvpn://import?..." links reach the one running app. The desktop file starts the app with
// the link as an argument; a second start hands its links to the first over a local socket
// that only this user may open, and ends. On macOS the system's URL handler delivers them.
class DeepLinkSource : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kScheme = "orvanvpn";

    // The links among the program's arguments.
    static QStringList linksIn(const QStringList& arguments);
    // True when another instance took the links (this one should end).
    static bool forwardToRunningInstance(const QString& serverName, const QStringList& links);
    // The per-user name of the single-instance socket.
    static QString serverNameForUser();

    explicit DeepLinkSource(QObject* parent = nullptr);

    // Becomes the running instance; false if the socket cannot be made.
    bool listen(const QString& serverName);
    void setInitialLink(std::optional<QUrl> link) { initialLink_ = std::move(link); }
    std::optional<QUrl> initialLink() const { return initialLink_; }
    void stop();

  public slots:
    // Also the macOS URL handler's entry.
    void handleUrl(const QUrl& url);

  signals:
    void linkReceived(const QUrl& url);

  private:
    void readClient(class QLocalSocket* socket);

    QLocalServer server_;
    std::optional<QUrl> initialLink_;
};

}  // namespace talvoren
