#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

#include "core/state/app_controller.h"

namespace talvoren {

// The add-service wizard's state and rules: the form's three fields, the submit (address check,
// then sign-in), the steps and their texts, and the pre-filling from a deep link's address. The
// page only draws the current step and forwards what the user types.
class AddServiceFlow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stepChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY fieldsChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden WRITE setPasswordHidden NOTIFY fieldsChanged)

  public:
    static constexpr std::chrono::milliseconds kDoneStep{600};

    explicit AddServiceFlow(AppController& controller, QObject* parent = nullptr);
    ~AddServiceFlow() override;

    // "inputForm", "verifying", "done" or "error".
    QString step() const { return step_; }
    QString errorText() const { return errorText_; }
    QString address() const { return address_; }
    QString username() const { return username_; }
    QString password() const { return password_; }
    bool passwordHidden() const { return passwordHidden_; }
    // While verifying or showing its done step the wizard stays, even once signed in.
    bool holdsScreen() const {
        return !finishedOnce_ && (step_ == QLatin1String("verifying") || step_ == QLatin1String("done"));
    }
    void setAddress(const QString& value);
    void setUsername(const QString& value);
    void setPassword(const QString& value);
    void setPasswordHidden(bool hidden);

    Q_INVOKABLE void submit();
    Q_INVOKABLE void backToForm();
    // The back arrow while signed in: return to the main screen without adding anything.
    Q_INVOKABLE void leave() { emit finished(); }

    // Runs to the end of a submit; for tests and for callers that want to wait.
    QCoro::Task<void> submitAndWait();

  signals:
    void stepChanged();
    void fieldsChanged();
    // The service is added and signed in: the shell shows the main screen.
    void finished();

  private:
    void setStep(const QString& step, const QString& error = QString());
    QCoro::Task<void> applyPendingLiUrl();

    AppController& controller_;
    QString step_ = QStringLiteral("inputForm");
    QString errorText_;
    QString address_, username_, password_;
    bool passwordHidden_ = true;
    bool finishedOnce_ = false;
    QTimer doneTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace talvoren
