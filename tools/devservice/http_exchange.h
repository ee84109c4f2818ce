#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace talvoren::devservice {

// One request as the handlers see it: plain values, so they run without sockets.
struct HttpCall {
    QByteArray method;  // "GET", "POST", ...
    QString path;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString origin;  // scheme and authority the caller reached us by: "http://127.0.0.1:8600"

    // The first header of that name, compared without letter case; empty when absent.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        return {};
    }
};

struct HttpAnswer {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QString note;  // added to the request's log line; never a password or a token
};

}  // namespace talvoren::devservice
