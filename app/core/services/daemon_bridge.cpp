/*
 * Carries channel calls to the helper daemon. Each method name is mapped to a JSON request with an
 * op field, sent as one length-prefixed frame on a fresh local-socket connection, and the single
 * framed reply is read back and checked. A reply without ok set to true becomes a DAEMON_ERROR
 * ChannelError. getStatus and getLastError are reduced to a string or an empty QVariant, and every
 * other call gets the whole reply as a map.
 */
#include "core/services/daemon_bridge.h"

#include <QCoroLocalSocket>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QtEndian>

namespace talvoren {

namespace {
// A reply longer than this is refused before any of its body is read, so a wrong length prefix
// cannot make the reader buffer without end.
constexpr quint32 kMaxReplyBytes = 8'000'000;
}

QJsonObject DaemonBridge::requestFor(const QString& method, const QVariantMap& arguments) {
    if (method == QLatin1String("connect")) {
        // connect nests its arguments under params, while applyNetworkConfig spreads them at the
        // top level beside op. op is inserted last, so an argument named op cannot replace it.
        return {{"op", "connect"}, {"params", QJsonObject::fromVariantMap(arguments)}};
    }
    if (method == QLatin1String("disconnect")) return {{"op", "disconnect"}};
    if (method == QLatin1String("getStatus")) return {{"op", "status"}};
    if (method == QLatin1String("getLastError")) return {{"op", "get_last_error"}};
    if (method == QLatin1String("applyDefaultRoute")) return {{"op", "default_route"}};
    if (method == QLatin1String("applyNetworkConfig")) {
        QJsonObject request = QJsonObject::fromVariantMap(arguments);
        request.insert("op", "network_config");
        return request;
    }
    throw ChannelError(QStringLiteral("UNIMPLEMENTED"), QStringLiteral("no such method: ") + method);
}

QCoro::Task<QVariant> DaemonBridge::invoke(QString method, QVariantMap arguments) {
    const QJsonObject request = requestFor(method, arguments);
    const QJsonObject reply = co_await exchange(request);
    // A missing ok field reads as false and so counts as a failure. The whole reply goes along as
    // the error's details.
    if (!reply.value("ok").toBool()) {
        throw ChannelError(QStringLiteral("DAEMON_ERROR"), reply.value("error").toString(), reply.toVariantMap());
    }
    if (method == QLatin1String("getStatus")) {
        const auto status = reply.value("status");
        co_return status.isString() ? QVariant(status.toString()) : QVariant();
    }
    if (method == QLatin1String("getLastError")) {
        const QString error = reply.value("error").toString();
        co_return error.isEmpty() ? QVariant() : QVariant(error);
    }
    co_return reply.toVariantMap();
}

QCoro::Task<QJsonObject> DaemonBridge::exchange(QJsonObject request) {
    QLocalSocket socket;
    // A missing or refusing socket fails at once; only a busy one is waited for.
    socket.connectToServer(socketPath_);
    bool connected = socket.state() == QLocalSocket::ConnectedState;
    if (!connected && socket.state() == QLocalSocket::ConnectingState) {
        connected = co_await qCoro(socket).waitForConnected(timing_.connect);
    }
    if (!connected) {
        throw ChannelError(QStringLiteral("DAEMON_UNREACHABLE"),
                           QStringLiteral("cannot reach the VPN helper at ") + socketPath_,
                           socket.errorString());
    }
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    QByteArray frame(4, '\0');
    // For example, a 27-byte body is preceded by the bytes 00 00 00 1B.
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), frame.data());
    frame += body;
    socket.write(frame);

    // Reads exactly n bytes, or fails on a closed connection or the reply time-out.
    QByteArray received;
    auto readExactly = [&](qint64 n) -> QCoro::Task<bool> {
        while (received.size() < n) {
            // The reader waits only when nothing is buffered. A closed connection with no bytes
            // left ends the read at once instead of waiting out the reply limit.
            if (socket.bytesAvailable() == 0) {
                if (socket.state() != QLocalSocket::ConnectedState) co_return false;
                if (!co_await qCoro(socket).waitForReadyRead(timing_.reply)) co_return false;
            }
            // The read asks only for what is still missing, so bytes beyond the frame stay in the
            // socket.
            received += socket.read(n - received.size());
        }
        co_return true;
    };
    if (!co_await readExactly(4)) {
        throw ChannelError(QStringLiteral("DAEMON_NO_ANSWER"), QStringLiteral("the VPN helper closed the connection"));
    }
    const quint32 length = qFromBigEndian<quint32>(received.constData());
    received.clear();
    if (length == 0) {
        throw ChannelError(QStringLiteral("DAEMON_NO_ANSWER"), QStringLiteral("the VPN helper gave no answer in time"));
    }
    if (length > kMaxReplyBytes || !co_await readExactly(length)) {
        throw ChannelError(QStringLiteral("DAEMON_NO_ANSWER"), QStringLiteral("the VPN helper's answer was cut off"));
    }
    // Invalid JSON, an array or any other non-object reply is rejected.
    const auto document = QJsonDocument::fromJson(received);
    if (!document.isObject()) {
        throw ChannelError(QStringLiteral("DAEMON_BAD_ANSWER"), QStringLiteral("the VPN helper's answer is not JSON"));
    }
    co_return document.object();
}

}  // namespace talvoren
