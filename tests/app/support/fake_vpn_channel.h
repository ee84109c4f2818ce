#pragma once

#include <QCoroTimer>
#include <QList>
#include <QPair>
#include <QVariant>
#include <chrono>
#include <functional>

#include "core/services/vpn_channel.h"

namespace testsupport {

// A VPN channel whose answers the test decides: per method a function giving the result (or
// throwing a ChannelError), optionally after a delay. Every call is recorded.
class FakeVpnChannel : public talvoren::VpnChannel {
public:
    using Answer = std::function<QVariant(const QVariantMap& arguments)>;

    void on(const QString& method, Answer answer, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        answers_[method] = {std::move(answer), delay};
    }
    void statusIs(const QVariant& word) {
        on(QStringLiteral("getStatus"), [word](const QVariantMap&) { return word; });
    }

    QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments = {}) override {
        calls.append({method, arguments});
        auto found = answers_.find(method);
        if (found == answers_.end()) co_return QVariant();
        const auto [answer, delay] = found.value();
        if (delay.count() > 0) co_await QCoro::sleepFor(delay);
        co_return answer(arguments);
    }

    int count(const QString& method) const {
        int n = 0;
        for (const auto& call : calls) n += call.first == method;
        return n;
    }

    QList<QPair<QString, QVariantMap>> calls;

private:
    QHash<QString, QPair<Answer, std::chrono::milliseconds>> answers_;
};

}  // namespace testsupport
