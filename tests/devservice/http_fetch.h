#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace devservice_test {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Fetched {
    int status = 0;  // 0: no HTTP answer at all
    QByteArray body;
    QString error;  // the network error text, when there was no HTTP answer
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// One request, waited for on a local event loop.
Fetched fetch(QNetworkAccessManager& network, const QByteArray& method, const QString& url,
              const QByteArray& body = {}, const Headers& headers = {},
              const std::optional<QSslConfiguration>& tls = std::nullopt);

// The value at a JSON pointer such as "/data/nodes/1/port"; undefined when the path is absent.
QJsonValue valueAt(const QJsonDocument& document, const QString& pointer);

}  // namespace devservice_test
