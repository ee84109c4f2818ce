/*
 * Resolves a host name to one IPv4 address in a fixed order. IP literals are returned unchanged.
 * Otherwise each DNS-over-HTTPS URL is tried, then each plain DNS server over UDP, then the system
 * resolver. Each step returns nullopt on any failure so that the next one runs. buildQuery and
 * parseAResponse build and read the UDP wire format. HostLookupRelay carries the system resolver's
 * callback result into the coroutine through a signal.
 */
#include "core/services/endpoint_resolver.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QUrlQuery>
#include <QtEndian>

#include "core/models/json_rules.h"

namespace talvoren {

bool EndpointResolver::isIpLiteral(const QString& text) {
    QHostAddress address;
    // QHostAddress accepts IPv4 and IPv6 text, so either form counts as a literal.
    return address.setAddress(text);
}

QByteArray EndpointResolver::buildQuery(const QString& host, quint16 id) {
    QByteArray query(12, '\0');
    qToBigEndian<quint16>(id, query.data());
    qToBigEndian<quint16>(0x0100, query.data() + 2);  // recursion desired
    qToBigEndian<quint16>(1, query.data() + 4);       // one question
    // Each dot-separated label is written as a length byte followed by its bytes:
    // "vpn.example.com" becomes 3 "vpn" 7 "example" 3 "com" and then the terminating zero byte.
    for (const auto& label : host.split(QLatin1Char('.'))) {
        const QByteArray bytes = label.toUtf8();
        query.append(static_cast<char>(bytes.size()));
        query.append(bytes);
    }
    query.append('\0');
    query.append("\x00\x01\x00\x01", 4);  // type A, class IN
    return query;
}

std::optional<QString> EndpointResolver::parseAResponse(const QByteArray& bytes, quint16 id) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const int size = bytes.size();
    // A reply shorter than the 12-byte header, or one carrying another id, is rejected, so a stray
    // datagram cannot be taken as the answer.
    if (size < 12 || qFromBigEndian<quint16>(data) != id) return std::nullopt;
    const int questions = qFromBigEndian<quint16>(data + 4);
    const int answers = qFromBigEndian<quint16>(data + 6);

    // The offset just after the name at `offset`, or -1.
    auto skipName = [&](int offset) -> int {
        // A name ends at a zero byte or at a two-byte compression pointer (top two bits set). A
        // label jump past the end is caught on the next pass.
        for (;;) {
            if (offset >= size) return -1;
            const uchar length = data[offset];
            if (length == 0) return offset + 1;
            if ((length & 0xC0) == 0xC0) return offset + 1 < size ? offset + 2 : -1;
            offset += 1 + length;
        }
    };

    int offset = 12;
    for (int i = 0; i < questions; ++i) {
        offset = skipName(offset);
        if (offset < 0) return std::nullopt;
        // Each question is followed by 2 bytes of type and 2 of class.
        offset += 4;
        if (offset > size) return std::nullopt;
    }
    for (int i = 0; i < answers; ++i) {
        const int afterName = skipName(offset);
        // After the name, each answer carries 10 fixed bytes: type (2), class (2), TTL (4) and
        // data length (2).
        if (afterName < 0 || size - afterName < 10) return std::nullopt;
        const int type = qFromBigEndian<quint16>(data + afterName);
        const int klass = qFromBigEndian<quint16>(data + afterName + 2);
        const int rdLength = qFromBigEndian<quint16>(data + afterName + 8);
        const int next = afterName + 10 + rdLength;
        if (next > size) return std::nullopt;
        if (type == 1 && klass == 1 && rdLength == 4) {
            const uchar* a = data + afterName + 10;
            return QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
        }
        offset = next;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> EndpointResolver::resolve(QString host, QStringList dohUrls, QStringList dnsServers) {
    if (isIpLiteral(host)) co_return host;
    // Each source runs only when the one before returned nullopt.
    if (auto address = co_await viaDoh(host, dohUrls)) co_return address;
    if (auto address = co_await viaUdp(host, dnsServers)) co_return address;
    co_return co_await viaSystem(host);
}

QCoro::Task<std::optional<QString>> EndpointResolver::viaDoh(QString host, QStringList dohUrls) {
    QNetworkAccessManager client;
    // The transfer timeout aborts a reply that stalls, while the dohAnswer wait below limits the
    // whole request.
    client.setTransferTimeout(static_cast<int>(timing_.dohConnect.count()));
    for (const auto& endpoint : dohUrls) {
        QUrl url(endpoint, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) continue;
        QUrlQuery query(url);
        // Any name or type parameter already in the configured URL is replaced, so the query
        // always asks for this host's A record.
        query.removeAllQueryItems(QStringLiteral("name"));
        query.removeAllQueryItems(QStringLiteral("type"));
        query.addQueryItem(QStringLiteral("name"), host);
        query.addQueryItem(QStringLiteral("type"), QStringLiteral("A"));
        url.setQuery(query);
        QNetworkRequest request(url);
        request.setRawHeader("accept", "application/dns-json, application/json");
        QNetworkReply* reply = client.get(request);
        // The reply is released through deleteLater on every exit from this iteration, including
        // the continues and the co_return.
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
        if (!co_await qCoro(reply).waitForFinished(timing_.dohAnswer)) {
            reply->abort();
            continue;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) continue;
        const auto answer = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("Answer"));
        if (!answer.isArray()) continue;
        for (const auto& record : answer.toArray()) {
            if (!record.isObject()) continue;
            const auto object = record.toObject();
            const auto type = object.value(QStringLiteral("type"));
            if (!type.isDouble()) break;  // a malformed answer: try the next endpoint
            const QString data = json::textOr(object, QStringLiteral("data"));
            // Only records of type 1 whose data parses as an address count. Other record types in
            // the answer are passed over.
            if (type.toDouble() == 1 && isIpLiteral(data)) co_return data;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> EndpointResolver::viaUdp(QString host, QStringList dnsServers) {
    for (const auto& server : dnsServers) {
        if (auto address = co_await queryServer(host, server)) co_return address;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> EndpointResolver::queryServer(QString host, QString server) {
    if (!isIpLiteral(server)) co_return std::nullopt;  // a name would need DNS to find DNS
    // A random id ties the reply to this query, and parseAResponse rejects any other id.
    const auto id = static_cast<quint16>(QRandomGenerator::system()->bounded(65536));
    QUdpSocket socket;
    // Binding to port 0 lets the system pick a free IPv4 port for this single query.
    if (!socket.bind(QHostAddress::AnyIPv4, 0)) co_return std::nullopt;
    if (socket.writeDatagram(buildQuery(host, id), QHostAddress(server), dnsPort_) < 0) co_return std::nullopt;
    // A reply may already be queued, in which case waiting for readyRead could miss it. The check
    // after the wait covers a datagram that arrived just as the timeout fired.
    if (!socket.hasPendingDatagrams()) {
        const auto arrived = co_await qCoro(&socket, &QUdpSocket::readyRead, timing_.udpAnswer);
        if (!arrived && !socket.hasPendingDatagrams()) co_return std::nullopt;
    }
    // The first datagram decides, even when it says nothing useful.
    co_return parseAResponse(socket.receiveDatagram().data(), id);
}

QCoro::Task<std::optional<QString>> EndpointResolver::viaSystem(QString host) {
    HostLookupRelay relay;
    // The callback passes the first IPv4 address, or an empty string when there is none, through
    // the relay's signal. Both a timeout and an empty string end as nullopt.
    QHostInfo::lookupHost(host, &relay, [&relay](const QHostInfo& info) {
        for (const auto& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                emit relay.finished(address.toString());
                return;
            }
        }
        emit relay.finished(QString());
    });
    const auto result = co_await qCoro(&relay, &HostLookupRelay::finished, timing_.system);
    if (!result || result->isEmpty()) co_return std::nullopt;
    co_return *result;
}

}  // namespace talvoren
