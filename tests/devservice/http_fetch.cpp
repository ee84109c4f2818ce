/*
 * Helpers for the HTTP tests. fetch sends one request of any method and blocks on a nested event
 * loop until the reply finishes. valueAt walks a parsed JSON document along a slash-separated
 * path.
 */
#include "http_fetch.h"

#include <QBuffer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace devservice_test {

Fetched fetch(QNetworkAccessManager& network, const QByteArray& method, const QString& url,
              const QByteArray& body, const Headers& headers,
              const std::optional<QSslConfiguration>& tls) {
    QNetworkRequest request{QUrl(url)};
    // Every request is labelled as JSON, even one that has no body.
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    if (tls) request.setSslConfiguration(*tls);

    QBuffer upload;
    upload.setData(body);
    upload.open(QIODevice::ReadOnly);
    QNetworkReply* reply = network.sendCustomRequest(request, method, &upload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is skipped when the reply has already finished, because finished would not arrive
    // again to quit it.
    if (!reply->isFinished()) loop.exec();

    Fetched fetched;
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetched.body = reply->readAll();
    // Status 0 means no HTTP answer arrived, so the network error text is kept instead.
    if (fetched.status == 0) fetched.error = reply->errorString();
    reply->deleteLater();
    return fetched;
}

QJsonValue valueAt(const QJsonDocument& document, const QString& pointer) {
    QJsonValue value =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    // Empty steps are skipped, so "/a//b" equals "/a/b" and an empty pointer yields the whole
    // document. A numeric step indexes only into arrays; on an object it is looked up as a key.
    for (const auto& step : pointer.split('/', Qt::SkipEmptyParts)) {
        bool isIndex = false;
        const int index = step.toInt(&isIndex);
        if (value.isArray() && isIndex) {
            if (index < 0 || index >= value.toArray().size())
                return QJsonValue(QJsonValue::Undefined);
            value = value.toArray().at(index);
        } else if (value.isObject() && value.toObject().contains(step)) {
            value = value.toObject().value(step);
        } else {
            return QJsonValue(QJsonValue::Undefined);
        }
    }
    return value;
}

}  // namespace devservice_test
