#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <exception>
#include <string>

namespace talvoren {

// A failure of the VPN channel, as its native side reports it.
class ChannelError : public std::exception {
public:
    ChannelError(QString code, QString message, QVariant details = {})
        : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)),
          what_((code_ + QStringLiteral(": ") + message_).toStdString()) {}
    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    const QVariant& details() const { return details_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString code_;
    QString message_;
    QVariant details_;
    std::string what_;
};

// The method channel "com.vpnclient/vpn": "connect", "disconnect", "getStatus",
// "getLastError", "applyNetworkConfig", "applyDefaultRoute". Failures are ChannelError.
class VpnChannel {
public:
    static constexpr const char* kName = "com.vpnclient/vpn";
    virtual ~VpnChannel() = default;
    virtual QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments = {}) = 0;
};

}  // namespace talvoren
