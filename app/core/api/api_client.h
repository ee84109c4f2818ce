#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <chrono>

#include "core/api/api_exception.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace talvoren {

// The app's one client of the backend's JSON API: paths joined to one base URL, fixed JSON
// headers, a bounded whole-answer time, three attempts for transient failures, and every
// non-success answer turned into an ApiException with a message for the user.
class ApiClient : public QObject {
    Q_OBJECT
public:
    using Headers = QMap<QByteArray, QByteArray>;

    struct Timing {
        std::chrono::milliseconds attempt{12000};  // header and body of one answer
        std::chrono::milliseconds pauseStep{200};  // pause after failure n is n steps
        int attempts = 3;
    };

    explicit ApiClient(const QString& baseUrl, QObject* parent = nullptr);
    ApiClient(const QString& baseUrl, Timing timing, QObject* parent = nullptr);
    ~ApiClient() override;

    static QString normalizeBaseUrl(const QString& url);
    const QString& baseUrl() const { return baseUrl_; }

    // The decoded JSON object of the answer; throws ApiException, TransportError (TLS and other
    // non-transient failures) or json::FormatError (a body that is not JSON).
    QCoro::Task<QJsonObject> getJson(const QString& path, const Headers& headers = {});
    QCoro::Task<QJsonObject> postJson(const QString& path, const QJsonObject& body, const Headers& headers = {});

    // Sends a request prepared by the caller through the same client; no retry, time-out or
    // decoding. The caller owns the reply.
    QNetworkReply* sendStreaming(const QNetworkRequest& request);

    // Closes the client; calls in flight fail.
    void dispose();

private:
    QCoro::Task<QJsonObject> withRetry(QByteArray method, QString path, QByteArray body, Headers headers);
    QCoro::Task<QJsonObject> attempt(const QByteArray& method, const QString& path, const QByteArray& body,
                                     const Headers& headers);

    QString baseUrl_;
    Timing timing_;
    QNetworkAccessManager* network_;
    bool disposed_ = false;
};

// UTF-8 with malformed sequences replaced, trimmed.
QString decodeBody(const QByteArray& bytes);

}  // namespace talvoren
