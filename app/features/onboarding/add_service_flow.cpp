/*
 * Drives the add-service form through the steps inputForm, verifying, error and done, which QML
 * follows through stepChanged. submitAndWait checks the fields, asks the controller whether the
 * address leads to a service, then signs in. Success starts a single-shot timer whose timeout
 * emits finished. Every controller change also copies a pending deep-link address into an empty
 * form. Coroutines hold a shared alive flag that the destructor clears, so a coroutine that
 * resumes after destruction stops before touching members.
 */
#include "features/onboarding/add_service_flow.h"

#include "core/i18n/app_strings.h"

namespace talvoren {

AddServiceFlow::AddServiceFlow(AppController& controller, QObject* parent)
    : QObject(parent), controller_(controller) {
    doneTimer_.setSingleShot(true);
    doneTimer_.setInterval(kDoneStep);
    connect(&doneTimer_, &QTimer::timeout, this, [this] {
        // The flag is set before the signal, so a handler of finished already sees it.
        finishedOnce_ = true;
        emit finished();
    });
    // This runs on every controller change, but applyPendingLiUrl stops at once once the address
    // field holds text, so a later deep link never replaces it.
    connect(&controller_, &AppController::changed, this, [this] { applyPendingLiUrl(); });
    applyPendingLiUrl();
}

// The flag is cleared rather than freed, because suspended coroutines keep their own pointer to it
// and test it after each await.
AddServiceFlow::~AddServiceFlow() { *alive_ = false; }

void AddServiceFlow::setAddress(const QString& value) {
    if (value == address_) return;
    address_ = value;
    emit fieldsChanged();
}

void AddServiceFlow::setUsername(const QString& value) {
    if (value == username_) return;
    username_ = value;
    emit fieldsChanged();
}

void AddServiceFlow::setPassword(const QString& value) {
    if (value == password_) return;
    password_ = value;
    emit fieldsChanged();
}

void AddServiceFlow::setPasswordHidden(bool hidden) {
    if (hidden == passwordHidden_) return;
    passwordHidden_ = hidden;
    emit fieldsChanged();
}

void AddServiceFlow::setStep(const QString& step, const QString& error) {
    step_ = step;
    errorText_ = error;
    emit stepChanged();
}

void AddServiceFlow::submit() { submitAndWait(); }

QCoro::Task<void> AddServiceFlow::submitAndWait() {
    // A submit while verifying or after success is ignored, so repeated presses cannot start a
    // second sign-in.
    if (step_ == QLatin1String("verifying") || step_ == QLatin1String("done")) co_return;
    const AppStrings& strings = AppStrings::of(controller_.locale());
    const QString address = address_.trimmed();
    const QString username = username_.trimmed();
    const QString password = password_;  // spaces are a password too
    // Address and user name count as empty when only spaces remain after trimming; the password
    // counts as empty only when it has no characters at all.
    if (address.isEmpty() || username.isEmpty() || password.isEmpty()) {
        setStep(QStringLiteral("error"), strings.text("err_field_empty"));
        co_return;
    }
    setStep(QStringLiteral("verifying"));
    // The local copy keeps the flag alive across the await even if this object is destroyed
    // meanwhile.
    auto alive = alive_;
    const std::optional<QString> problem = co_await controller_.resolveServiceAddress(address);
    if (!*alive) co_return;
    if (problem) {
        setStep(QStringLiteral("error"), *problem);
        co_return;
    }
    co_await controller_.login(address, password, username);
    if (!*alive) co_return;
    // Success needs both a session token and no reported error; a failure that carries no message
    // falls back to the wrong-credentials text.
    if (controller_.loggedIn() && !controller_.lastError()) {
        setStep(QStringLiteral("done"));
        doneTimer_.start();
    } else {
        setStep(QStringLiteral("error"), controller_.lastError().value_or(strings.text("err_credentials_wrong")));
    }
}

void AddServiceFlow::backToForm() { setStep(QStringLiteral("inputForm")); }

// A deep link's address fills an empty address field, and the newest saved service for it
// completes the user name and password; nothing the user typed is overwritten.
QCoro::Task<void> AddServiceFlow::applyPendingLiUrl() {
    const QString pending = controller_.pendingLiUrl();
    if (pending.isEmpty() || !address_.isEmpty()) co_return;
    setAddress(pending);
    const auto entry = controller_.findServiceByUrl(pending);
    if (!entry) co_return;
    if (username_.isEmpty()) setUsername(entry->username);
    auto alive = alive_;
    const QString id = entry->id;
    // The saved password arrives only after an await, and the user may type during it; that is why
    // password_ is checked again after resuming.
    const auto saved = co_await controller_.getSavedPassword(id);
    if (!*alive) co_return;
    if (saved && !saved->isEmpty() && password_.isEmpty()) setPassword(*saved);
}

}  // namespace talvoren
