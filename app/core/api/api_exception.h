#pragma once

#include <QString>
#include <exception>
#include <optional>

namespace talvoren {

// A failure of a backend call with a message fit to show the user.
class ApiException : public std::exception {
public:
    ApiException(QString message, std::optional<int> statusCode, bool retryable)
        : message_(std::move(message)), statusCode_(statusCode), retryable_(retryable),
          what_(toString().toStdString()) {}

    const QString& message() const { return message_; }
    std::optional<int> statusCode() const { return statusCode_; }
    bool retryable() const { return retryable_; }

    // "ApiException(status: 503, retryable: true, message: ...)"
    QString toString() const {
        return QStringLiteral("ApiException(status: %1, retryable: %2, message: %3)")
            .arg(statusCode_ ? QString::number(*statusCode_) : QStringLiteral("null"),
                 retryable_ ? QStringLiteral("true") : QStringLiteral("false"), message_);
    }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    std::optional<int> statusCode_;
    bool retryable_;
    std::string what_;
};

// A transport failure of one attempt, classified for the retry rule.
class TransportError : public std::exception {
public:
    enum class Kind { Timeout, Socket, Other };
    TransportError(Kind kind, QString text) : kind_(kind), text_(std::move(text)), what_(text_.toStdString()) {}
    Kind kind() const { return kind_; }
    const QString& text() const { return text_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString text_;
    std::string what_;
};

}  // namespace talvoren
