/*
 * Sends JSON requests to the backend through one network manager and turns each answer into a JSON
 * object or an exception. getJson and postJson go through withRetry. It calls attempt up to the
 * configured number of times, pauses longer after each failure, and turns transport failures on
 * the last try into ApiExceptions. attempt builds the request, waits a bounded time for the whole
 * answer and classifies the result. dispose marks the client closed and aborts open replies, so
 * later attempts fail without retry.
 */
#include "core/api/api_client.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

#include "core/models/json_rules.h"

namespace talvoren {

namespace {

// Failures that may clear on their own. These become Socket errors and are retried; every other
// network error is classed Other and is not.
bool isSocketLevel(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString decodeBody(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    QStringDecoder decoder(QStringDecoder::Utf8);  // malformed input becomes U+FFFD
    QString text = decoder.decode(bytes);
    // Trimming makes a body of only whitespace count as empty below.
    return text.trimmed();
}

ApiClient::ApiClient(const QString& baseUrl, QObject* parent) : ApiClient(baseUrl, Timing{}, parent) {}

ApiClient::ApiClient(const QString& baseUrl, Timing timing, QObject* parent)
    : QObject(parent), baseUrl_(normalizeBaseUrl(baseUrl)), timing_(timing),
      network_(new QNetworkAccessManager(this)) {}

ApiClient::~ApiClient() = default;

QString ApiClient::normalizeBaseUrl(const QString& url) {
    QString result = url.trimmed();
    if (result.isEmpty()) return result;
    if (!result.startsWith(QLatin1String("http://")) && !result.startsWith(QLatin1String("https://"))) {
        result.prepend(QLatin1String("https://"));
    }
    if (result.endsWith(QLatin1Char('/'))) result.chop(1);
    return result;
}

QCoro::Task<QJsonObject> ApiClient::getJson(const QString& path, const Headers& headers) {
    co_return co_await withRetry("GET", path, {}, headers);
}

QCoro::Task<QJsonObject> ApiClient::postJson(const QString& path, const QJsonObject& body, const Headers& headers) {
    co_return co_await withRetry("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
}

QCoro::Task<QJsonObject> ApiClient::withRetry(QByteArray method, QString path, QByteArray body, Headers headers) {
    // failures counts the current try from 1. With the defaults, the pauses are 200 ms, then 400
    // ms, and the third failure is final.
    for (int failures = 1;; ++failures) {
        const bool last = failures >= timing_.attempts;
        try {
            co_return co_await attempt(method, path, body, headers);
        } catch (const ApiException& e) {
            if (!e.retryable() || last) throw;
        } catch (const TransportError& e) {
            // Non-transient transport failures, including a closed client, are passed on at once.
            if (e.kind() == TransportError::Kind::Other) throw;
            // On the last try, timeouts and socket failures reach callers as retryable
            // ApiExceptions without a status code.
            if (last) {
                if (e.kind() == TransportError::Kind::Timeout) {
                    throw ApiException(QStringLiteral("请求超时，请检查网络"), std::nullopt, true);
                }
                throw ApiException(QStringLiteral("网络不可用，请检查网络连接"), std::nullopt, true);
            }
        }
        co_await QCoro::sleepFor(timing_.pauseStep * failures);
    }
}

QCoro::Task<QJsonObject> ApiClient::attempt(const QByteArray& method, const QString& path, const QByteArray& body,
                                            const Headers& headers) {
    if (disposed_) throw TransportError(TransportError::Kind::Other, QStringLiteral("client closed"));
    QNetworkRequest request(QUrl(baseUrl_ + path));
    // Redirects are not followed. A 3xx answer ends below as a non-retryable ApiException.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    Headers all{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    // Caller headers replace the JSON defaults of the same name.
    for (auto it = headers.begin(); it != headers.end(); ++it) all.insert(it.key(), it.value());
    for (auto it = all.begin(); it != all.end(); ++it) request.setRawHeader(it.key(), it.value());

    QNetworkReply* reply = method == "GET" ? network_->get(request) : network_->post(request, body);
    // The reply is deleted later on every way out of this frame, throws included.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
    // The limit covers the whole answer, header and body, not only the connection.
    const bool finished = co_await qCoro(reply).waitForFinished(timing_.attempt);
    if (!finished) {
        reply->abort();  // a late answer is not looked at
        throw TransportError(TransportError::Kind::Timeout, QStringLiteral("timed out"));
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means no answer arrived at all.
    if (!statusAttribute.isValid()) {
        const auto error = reply->error();
        throw TransportError(isSocketLevel(error) ? TransportError::Kind::Socket : TransportError::Kind::Other,
                             reply->errorString());
    }
    const int status = statusAttribute.toInt();
    const QString text = decodeBody(reply->readAll());
    if (status >= 200 && status <= 299) {
        // An empty 2xx body counts as an empty object.
        if (text.isEmpty()) co_return QJsonObject{};
        // Wrapped in an array so that any JSON value parses, scalars included.
        QJsonParseError parseError{};
        const auto document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &parseError);
        // A body holding two values, such as "1,2", parses to two elements and is refused as well.
        if (parseError.error != QJsonParseError::NoError || document.array().size() != 1) {
            throw json::FormatError("the answer is not JSON: " + parseError.errorString().toStdString());
        }
        const auto value = document.array().first();
        if (!value.isObject()) {
            throw ApiException(QStringLiteral("响应格式错误：期望JSON对象"), status, false);
        }
        co_return value.toObject();
    }
    // 429 and 5xx are retried. Other statuses fail at once, with the server's text or a message
    // carrying the status.
    throw ApiException(text.isEmpty() ? QStringLiteral("服务端错误(%1)").arg(status) : text, status,
                       status == 429 || status >= 500);
}

QNetworkReply* ApiClient::sendStreaming(const QNetworkRequest& request) { return network_->get(request); }

void ApiClient::dispose() {
    // Set first, so any attempt started after this throws instead of sending.
    disposed_ = true;
    // Replies found among the manager's children are aborted, so awaiting calls finish with a
    // failure.
    const auto replies = network_->findChildren<QNetworkReply*>();
    for (auto* reply : replies) reply->abort();
}

}  // namespace talvoren
