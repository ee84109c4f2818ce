/*
 * Root object of the desktop shell. It owns the controller, its QML model and the add-service
 * flow, and turns their state and a few flags into one screen name. Every change goes through
 * notify, which creates or drops the wizard flow, queues the one-time prompt and the update
 * dialog, then emits stateChanged for QML. start must run before the rest means anything: until it
 * has built the controller, the screen stays "loading". Coroutines keep a copy of the shared alive
 * flag, so they stop if the app is destroyed while they wait.
 */
#include "app.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrlQuery>

#include "core/diagnostics.h"
#include "core/services/deep_links.h"
#include "features/onboarding/add_service_flow.h"

namespace talvoren {

namespace {
// Source tag for every diagnostic line written from here.
constexpr const char* kSource = "app";
}

VpnApp::VpnApp(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), strings_(std::make_unique<UiStrings>(locale_)) {
    // Without a launcher from the environment, addresses go to the desktop's default URL handler.
    if (!env_.openExternally) env_.openExternally = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    connect(&locale_, &LocaleController::localeChanged, this, [this] {
        // Before start has built the controller, only stateChanged fires; start passes the locale
        // itself.
        if (controller_) controller_->setLocale(locale_.locale());
        emit stateChanged();
    });
}

// Clearing the shared flag first lets a suspended start or exitAfterDisconnect return, without
// touching this object, when it resumes.
VpnApp::~VpnApp() {
    *alive_ = false;
    cleanupBeforeExit();
}

QCoro::Task<void> VpnApp::start() {
    // A copy, so the flag outlives this object across the awaits below.
    auto alive = alive_;
    controller_ = env_.makeController();
    model_ = std::make_unique<ControllerModel>(*controller_, env_.website);
    // The first loading runs while the shell goes on; it is awaited only at the end.
    auto loading = controller_->startup();
    controller_->setLocale(locale_.locale());

    if (env_.links) {
        connect(env_.links, &DeepLinkSource::linkReceived, this, &VpnApp::handleLink);
        // A link that launched the app is handled here, once the controller exists.
        if (auto first = env_.links->initialLink()) handleLink(*first);
    }
    try {
        showTutorial_ = !env_.preferences.flag(kTutorialSeen).value_or(false);
    } catch (const StoreError& e) {
        // A failed read shows the tutorial rather than risk skipping it.
        showTutorial_ = true;
        diagnostic(kSource, QStringLiteral("read tutorial_seen failed: ") + QString::fromUtf8(e.what()));
    }
    try {
        // The flag is stored as soon as the prompt is queued, so a working store offers it on at
        // most one launch. A failed read skips it for this run.
        if (!env_.preferences.flag(kExternalControlPrompted).value_or(false)) {
            externalPromptPending_ = true;
            env_.preferences.setFlag(kExternalControlPrompted, true);
        }
    } catch (const StoreError& e) {
        diagnostic(kSource, QStringLiteral("external control prompt check failed: ") + QString::fromUtf8(e.what()));
    }
    // Connected only after the flags are read, so the first change already sees the right screen.
    connect(controller_.get(), &AppController::changed, this, &VpnApp::onControllerChanged);
    // The screen leaves "loading" here, while the first load may still be running.
    notify();
    co_await std::move(loading);
    if (!*alive) co_return;
    // Reviews state after the first load, whether or not that load emitted changed.
    onControllerChanged();
}

QString VpnApp::screen() const {
    if (!controller_) return QStringLiteral("loading");
    // Checked before sign-in, so a first run shows the tutorial even with a restored session.
    if (showTutorial_) return QStringLiteral("tutorial");
    // A sign-in from the wizard leaves it on screen through its done step.
    if (!controller_->loggedIn() || showAddService_ || (addService_ && addService_->holdsScreen())) {
        return QStringLiteral("wizard");
    }
    return QStringLiteral("main");
}

void VpnApp::setSelectedTab(int tab) {
    // Only tabs 0, 1 and 2 exist. A repeated or out-of-range index changes nothing and emits
    // nothing.
    if (tab == selectedTab_ || tab < 0 || tab > 2) return;
    selectedTab_ = tab;
    emit stateChanged();
}

QObject* VpnApp::addServiceObject() const { return addService_.get(); }

QVariantMap VpnApp::updateInfo() const { return model_ ? model_->versionInfo() : QVariantMap{}; }

void VpnApp::onControllerChanged() {
    if (!controller_) return;
    // One version check per run once signed in; a failed one is tried again on a later change.
    if (controller_->loggedIn() && !controller_->versionCheckBusy()) controller_->checkVersion();
    notify();
}

void VpnApp::notify() {
    // refreshWizard must see the current screen before reviewHome and QML read the new state.
    refreshWizard();
    reviewHome();
    emit stateChanged();
}

// Every time the wizard comes up it starts with empty fields; leaving it releases them.
void VpnApp::refreshWizard() {
    const bool wizard = screen() == QLatin1String("wizard");
    if (wizard && !addService_) {
        addService_ = std::make_unique<AddServiceFlow>(*controller_);
        connect(addService_.get(), &AddServiceFlow::finished, this, [this] {
            showAddService_ = false;
            notify();
        });
        connect(addService_.get(), &AddServiceFlow::stepChanged, this, &VpnApp::notify);
    } else if (!wizard && addService_) {
        // Possibly called from the flow's own signal: delete it once that has returned.
        addService_.release()->deleteLater();
    }
}

void VpnApp::reviewHome() {
    const QString shown = screen();
    // The prompt waits until loading and the tutorial are past, so it can appear over the wizard
    // or the main screen.
    if (externalPromptPending_ && shown != QLatin1String("loading") && shown != QLatin1String("tutorial")) {
        externalPromptPending_ = false;
        // The zero timer emits after the current handler returns, not from inside notify.
        QTimer::singleShot(0, this, &VpnApp::externalControlPromptRequested);
    }
    // controller_ is set here, because screen() returns "main" only after start.
    // updateDialogShown_ limits the dialog to one showing per run.
    if (shown == QLatin1String("main") && !updateDialogShown_ && controller_->versionInfo()) {
        updateDialogShown_ = true;
        QTimer::singleShot(0, this, &VpnApp::updateDialogRequested);
    }
}

void VpnApp::nextTutorialStep() {
    // Steps run 0, 1, 2. Next on step 2 ends the tutorial instead of going to 3.
    if (tutorialStep_ > 1) {
        dismissTutorial();
        return;
    }
    ++tutorialStep_;
    emit stateChanged();
}

void VpnApp::dismissTutorial() {
    showTutorial_ = false;
    // The screen changes before the flag is saved, so a store failure only brings the tutorial
    // back next launch.
    notify();
    try {
        env_.preferences.setFlag(kTutorialSeen, true);
    } catch (const StoreError& e) {
        diagnostic(kSource, QStringLiteral("save tutorial_seen failed: ") + QString::fromUtf8(e.what()));
    }
}

void VpnApp::requestAddService() {
    // Shows the wizard even while signed in. The flow's finished signal clears this.
    showAddService_ = true;
    notify();
}

void VpnApp::acceptExternalControl() {
    if (controller_) controller_->setExternalControlEnabled(true);
}

// Only web addresses are handed to the system: the address comes from the backend, and another
// scheme could start any program registered for it.
void VpnApp::launchUpdate() {
    if (!controller_ || !controller_->versionInfo()) return;
    const QUrl url(controller_->versionInfo()->downloadUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        diagnostic(kSource, QStringLiteral("update address not opened: ") + url.toDisplayString());
        return;
    }
    env_.openExternally(url);
}

QString VpnApp::closeRequested() {
    // With no tunnel up, or before start, cleanup runs at once and QML may close.
    if (!controller_ || controller_->status() != VpnStatus::Connected) {
        cleanupBeforeExit();
        return QStringLiteral("quit");
    }
    return QStringLiteral("ask");
}

void VpnApp::answerClose(const QString& answer) {
    if (answer == QLatin1String("exit")) {
        exitAfterDisconnect();
    } else if (answer == QLatin1String("minimize")) {
        emit minimizeRequested();
    }
}

QCoro::Task<void> VpnApp::exitAfterDisconnect() {
    auto alive = alive_;
    // The tunnel goes down before dependencies are released.
    if (controller_) co_await controller_->disconnect();
    if (!*alive) co_return;
    cleanupBeforeExit();
    emit quitRequested();
}

void VpnApp::handleLink(const QUrl& link) {
    // Only the app's own scheme with host "import" is accepted. Other links are dropped silently.
    if (link.scheme() != QLatin1String(DeepLinkSource::kScheme) || link.host() != QLatin1String("import")) return;
    if (!controller_ || !controller_->externalControlEnabled()) return;
    const QUrlQuery query(link);
    const QString liUrl = query.queryItemValue("li_url", QUrl::FullyDecoded);
    const QString username = query.queryItemValue("username", QUrl::FullyDecoded);
    const QString password = query.queryItemValue("password", QUrl::FullyDecoded);
    // A link needs an address and never replaces a signed-in session.
    if (liUrl.isEmpty() || controller_->loggedIn()) return;
    // With both credentials it signs in directly; otherwise only the address is handed over as
    // pending.
    if (!username.isEmpty() && !password.isEmpty()) {
        controller_->login(liUrl, password, username);
    } else {
        controller_->setPendingLiUrl(liUrl);
    }
}

void VpnApp::cleanupBeforeExit() {
    // Runs once, whether reached from closeRequested, exitAfterDisconnect or the destructor.
    if (cleanedUp_) return;
    cleanedUp_ = true;
    if (env_.links) {
        // Link signals are cut first, so no link arrives during teardown.
        disconnect(env_.links, nullptr, this, nullptr);
        env_.links->stop();
    }
    // The flow is dropped before the controller it was built on is disposed; dependencies go last,
    // after their users.
    addService_.reset();
    if (controller_) controller_->dispose();
    env_.disposeDependencies();
}

}  // namespace talvoren
