#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <optional>

namespace talvoren {

// The web login of CSTP gateways, which hands out the session cookie the tunnel is opened
// with: the login page, then the login form, with a small ordered cookie jar. It never fails
// its caller: every problem gives no cookie.
class CstpWebLogin {
public:
    struct Timing {
        std::chrono::milliseconds connect{10000};
        std::chrono::milliseconds header{10000};
        // The pages' bodies are read within this, so a server that trickles cannot hold a
        // connect forever.
        std::chrono::milliseconds body{15000};
    };

    CstpWebLogin() : CstpWebLogin(Timing{}) {}
    explicit CstpWebLogin(Timing timing) : timing_(timing) {}

    // All cookies as "a=1; webvpn=...", or none.
    QCoro::Task<std::optional<QString>> authenticate(QString host, int port, QString username, QString password);

    // Building blocks, pure.
    class CookieJar {
    public:
        void collect(const QList<QByteArray>& setCookieLines);
        void put(const QString& name, const QString& pair);
        bool contains(const QString& name) const;
        QString pair(const QString& name) const;
        QStringList names() const;
        QString header() const;  // pairs joined with "; "
    private:
        QList<QPair<QString, QString>> entries_;
    };
    static QString findCsrfToken(const QString& page);
    // encodeURIComponent: letters, digits and -_.!~*'() stay; the rest is %XX of UTF-8.
    static QString encodeComponent(const QString& text);
    static QByteArray formBody(const QString& csrf, const QString& username, const QString& password);

private:
    Timing timing_;
};

}  // namespace talvoren
