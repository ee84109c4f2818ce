/*
 * Logs in to a CSTP gateway's web form to obtain its session cookie. It fetches the login page,
 * picks out the CSRF token, posts the credentials as a URL-encoded form, and returns all gathered
 * cookies as one Cookie header once a non-empty webvpn cookie has arrived. Cookies live in the
 * class's own ordered jar, which is filled from each answer's Set-Cookie lines and sent back by
 * hand, while Qt's cookie handling and redirects stay off. Each request is bounded by the header
 * and body limits, and every failure is logged and ends in none.
 */
#include "core/services/cstp_web_login.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>

#include "core/diagnostics.h"

namespace talvoren {

namespace {

const QString kSource = QStringLiteral("PlatformVpnService");

class LoginFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Gathers the Set-Cookie values of a reply, matching the header name without regard to case, one
// entry per cookie line.
QList<QByteArray> setCookieLines(QNetworkReply* reply) {
    QList<QByteArray> lines;
    for (const auto& header : reply->rawHeaderPairs()) {
        if (header.first.compare("set-cookie", Qt::CaseInsensitive) != 0) continue;
        // Qt joins repeated headers with a newline.
        for (const auto& line : header.second.split('\n')) lines.append(line);
    }
    return lines;
}

}  // namespace

// Each name appears in the jar at most once. A new name goes to the end, so header order follows
// the order in which names first arrived.
void CstpWebLogin::CookieJar::put(const QString& name, const QString& pair) {
    for (auto& entry : entries_) {
        if (entry.first == name) {
            entry.second = pair;  // a replaced cookie keeps its first position
            return;
        }
    }
    entries_.append({name, pair});
}

void CstpWebLogin::CookieJar::collect(const QList<QByteArray>& lines) {
    for (const auto& line : lines) {
        // Keeps only the name=value part before the first semicolon and drops attributes; for
        // example "webvpn=abc=; path=/; secure" becomes "webvpn=abc=".
        const QString pair = QString::fromUtf8(line.left(line.indexOf(';') < 0 ? line.size() : line.indexOf(';'))).trimmed();
        const int equals = pair.indexOf(QLatin1Char('='));
        if (equals <= 0) continue;  // no name
        put(pair.left(equals), pair);
    }
}

bool CstpWebLogin::CookieJar::contains(const QString& name) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == name; });
}

QString CstpWebLogin::CookieJar::pair(const QString& name) const {
    for (const auto& entry : entries_) {
        if (entry.first == name) return entry.second;
    }
    return {};
}

QStringList CstpWebLogin::CookieJar::names() const {
    QStringList names;
    for (const auto& entry : entries_) names.append(entry.first);
    return names;
}

QString CstpWebLogin::CookieJar::header() const {
    QStringList pairs;
    for (const auto& entry : entries_) pairs.append(entry.second);
    return pairs.join(QStringLiteral("; "));
}

QString CstpWebLogin::findCsrfToken(const QString& page) {
    // Matches a csrf_token input whose name attribute comes before its value attribute within the
    // same tag. An absent token gives an empty string.
    static const QRegularExpression pattern(QStringLiteral(R"re(name="csrf_token"\s+[^>]*value="([^"]*)")re"));
    const auto match = pattern.match(page);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString CstpWebLogin::encodeComponent(const QString& text) {
    // For example "a b" becomes "a%20b", and "é", whose UTF-8 bytes are C3 A9, becomes "%C3%A9".
    static const QByteArray kept = "-_.!~*'()";
    QString out;
    for (const unsigned char byte : text.toUtf8()) {
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            kept.contains(static_cast<char>(byte))) {
            out += QLatin1Char(static_cast<char>(byte));
        } else {
            // The escape is zero-padded to two hex digits and upper-cased, so byte 10 becomes %0A.
            out += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return out;
}

// The fields go out in a fixed order, empty ones included, and each name and value is encoded; a
// username of "a b" gives "username=a%20b".
QByteArray CstpWebLogin::formBody(const QString& csrf, const QString& username, const QString& password) {
    const QList<QPair<QString, QString>> fields = {
        {"tgroup", ""}, {"next", ""}, {"tgcookieset", ""}, {"csrf_token", csrf},
        {"username", username}, {"password", password}, {"Login", "Login"}};
    QStringList parts;
    for (const auto& [name, value] : fields) parts.append(encodeComponent(name) + "=" + encodeComponent(value));
    return parts.join(QLatin1Char('&')).toUtf8();
}

QCoro::Task<std::optional<QString>> CstpWebLogin::authenticate(QString host, int port, QString username,
                                                               QString password) {
    QNetworkAccessManager client;
    // The transfer timeout aborts a transfer that stays idle this long, on top of the header and
    // body limits in fetch.
    client.setTransferTimeout(static_cast<int>(timing_.connect.count()));
    // The login keeps its own jar; the client's would add or replace cookies behind its back.
    client.setCookieJar(new QNetworkCookieJar());
    // These attributes take each request out of Qt's cookie loading and saving, so only the jar's
    // own Cookie header is sent.
    auto manualCookies = [](QNetworkRequest& request) {
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    };
    const QString base = QStringLiteral("https://%1:%2").arg(host).arg(port);
    CookieJar jar;

    // One request: the answer's header within the header limit, its body within the body limit.
    struct Page {
        int status;
        QString text;
    };
    auto fetch = [&](QNetworkReply* reply) -> QCoro::Task<Page> {
        // The reply is handed to deleteLater on every way out, whether fetch throws or returns.
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
        QElapsedTimer clock;
        clock.start();
        if (!reply->isFinished()) {
            // Waiting for the first readable bytes enforces the header limit. A reply that
            // finishes meanwhile still counts as answered.
            const bool answered = co_await qCoro(reply).waitForReadyRead(timing_.header);
            if (!answered && !reply->isFinished()) throw LoginFailure("no answer within the time limit");
        }
        // The body limit counts from the start of fetch, not from the first bytes, and leaves at
        // least 1 ms; with a limit of 15000 ms and 12000 ms already spent, 3000 ms remain.
        const auto left = std::max<qint64>(1, timing_.body.count() - clock.elapsed());
        if (!reply->isFinished() && !co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(left))) {
            throw LoginFailure("the page took too long");
        }
        // A missing HTTP status means the request failed below HTTP, so the network error text
        // becomes the failure. Any status, 3xx or 5xx included, passes.
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            throw LoginFailure(reply->errorString().toStdString());
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString page = decoder.decode(reply->readAll());
        if (decoder.hasError()) throw LoginFailure("the page is not UTF-8");
        jar.collect(setCookieLines(reply));
        co_return Page{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), page};
    };

    try {
        QNetworkRequest pageRequest(QUrl(base + QStringLiteral("/+CSCOE+/logon.html")));
        pageRequest.setRawHeader("User-Agent", "AnyConnect");
        manualCookies(pageRequest);
        // Redirects are not followed, so each Set-Cookie is read from the very reply that sent it.
        pageRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const QString page = (co_await fetch(client.get(pageRequest))).text;

        const QString csrf = findCsrfToken(page);
        // webvpnlogin=1 and the token as CSRFtoken are added by hand before the post. A missing
        // token leaves CSRFtoken out and sends csrf_token empty.
        jar.put(QStringLiteral("webvpnlogin"), QStringLiteral("webvpnlogin=1"));
        if (!csrf.isEmpty()) jar.put(QStringLiteral("CSRFtoken"), QStringLiteral("CSRFtoken=") + csrf);
        diagnostic(kSource, QStringLiteral("CSTP login page: csrf=%1, cookies=%2")
                                .arg(csrf.isEmpty() ? "missing" : "found", jar.names().join(',')));

        QNetworkRequest formRequest(QUrl(base + QStringLiteral("/+webvpn+/index.html")));
        formRequest.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        formRequest.setRawHeader("User-Agent", "AnyConnect");
        manualCookies(formRequest);
        // The header is built after the page's cookies and the two added above are in the jar, so
        // the post carries all of them in arrival order.
        formRequest.setRawHeader("Cookie", jar.header().toUtf8());
        formRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const Page answer = co_await fetch(client.post(formRequest, formBody(csrf, username, password)));
        diagnostic(kSource, QStringLiteral("CSTP login response: status=%1, cookies=%2")
                                .arg(answer.status)
                                .arg(jar.names().join(',')));

        // A session cookie needs a value. Base64 values end in "=" themselves (ocserv's do), so
        // it is the value that must not be empty, not the pair that must not end in "=".
        const QString session = jar.pair(QStringLiteral("webvpn"));
        // For example the pair "webvpn=" has 7 characters, the same as the prefix, and fails,
        // while "webvpn=x" passes.
        if (jar.contains(QStringLiteral("webvpn")) && session.size() > QStringLiteral("webvpn=").size()) {
            co_return jar.header();
        }
        // A denial is only logged; the result is the same none as for any other missing cookie.
        if (answer.text.contains(QLatin1String("a0=114")) || answer.text.contains(QLatin1String("Login denied"))) {
            diagnostic(kSource, QStringLiteral("CSTP auth: Login denied (a0=114)"));
        }
        co_return std::nullopt;
    } catch (const std::exception& e) {
        diagnostic(kSource, QStringLiteral("CSTP auth failed: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

}  // namespace talvoren
