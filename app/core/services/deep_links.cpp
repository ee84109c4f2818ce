/*
 * Single-instance deep-link intake for the desktop client. At start-up a caller can pull the
 * scheme's links out of the program arguments with linksIn and try forwardToRunningInstance. If
 * that fails, it calls listen on the per-user socket name and becomes the receiving instance.
 * Connected clients send newline-separated links, which readClient splits and passes to handleUrl.
 * handleUrl is also the macOS URL handler, and it emits linkReceived only for the client's own
 * scheme.
 */
#include "core/services/deep_links.h"

#include <QDesktopServices>
#include <QLocalSocket>
#include <QVariant>

#include <unistd.h>

namespace talvoren {

namespace {
// Upper bound on the bytes a client may leave buffered without a newline; a client that goes past
// it is cut off.
constexpr int kMaxMessageBytes = 64 * 1024;
constexpr int kForwardWaitMs = 1000;
}  // namespace

QStringList DeepLinkSource::linksIn(const QStringList& arguments) {
    QStringList links;
    for (const auto& argument : arguments) {
        if (argument.startsWith(QLatin1String(kScheme) + QLatin1Char(':'), Qt::CaseInsensitive)) links << argument;
    }
    return links;
}

QString DeepLinkSource::serverNameForUser() {
    // The user id makes the name per user: uid 1000 gives "talvoren-client-1000", so two users'
    // instances never meet.
    return QStringLiteral("talvoren-client-%1").arg(::getuid());
}

// True only means a server accepted the connection within the wait. The links are written as one
// UTF-8 block with a trailing newline, which is the framing readClient expects.
bool DeepLinkSource::forwardToRunningInstance(const QString& serverName, const QStringList& links) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(kForwardWaitMs)) return false;
    socket.write(links.join(QLatin1Char('\n')).toUtf8() + '\n');
    socket.flush();
    socket.waitForBytesWritten(kForwardWaitMs);
    socket.disconnectFromServer();
    return true;
}

DeepLinkSource::DeepLinkSource(QObject* parent) : QObject(parent) {
#if defined(Q_OS_MACOS)
    // The handler is invoked by method name, so handleUrl must stay a slot.
    QDesktopServices::setUrlHandler(QString::fromLatin1(kScheme), this, "handleUrl");
#endif
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        // Several clients may be queued at once, so the loop drains them all. Each socket deletes
        // itself on disconnect, and its data goes to readClient.
        while (auto* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
        }
    });
}

bool DeepLinkSource::listen(const QString& serverName) {
    // Only this user may hand links (which can carry credentials) to the app.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(serverName)) return true;
    // A socket left by a crashed instance: nobody answered forwardToRunningInstance, so it is stale.
    QLocalServer::removeServer(serverName);
    return server_.listen(serverName);
}

void DeepLinkSource::stop() { server_.close(); }

void DeepLinkSource::readClient(QLocalSocket* socket) {
    // Bytes after the last newline are kept in the socket's "pending" property between readyRead
    // calls. For example, "a\nb" handles "a" and keeps "b" until its newline arrives.
    QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
    // The limit counts the held-over bytes plus this read, so a client that never sends a newline
    // is aborted once it passes 64 KiB.
    if (pending.size() > kMaxMessageBytes) {
        socket->abort();
        return;
    }
    int newline;
    while ((newline = pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending.left(newline)).trimmed();
        pending.remove(0, newline + 1);
        // Blank lines are skipped, and handleUrl drops lines whose scheme does not match.
        if (!line.isEmpty()) handleUrl(QUrl(line));
    }
    socket->setProperty("pending", pending);
}

void DeepLinkSource::handleUrl(const QUrl& url) {
    if (url.scheme().compare(QLatin1String(kScheme), Qt::CaseInsensitive) != 0) return;
    emit linkReceived(url);
}

}  // namespace talvoren
