#pragma once

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

#include "core/i18n/locale_controller.h"
#include "core/i18n/ui_strings.h"
#include "core/repositories/preference_store.h"
#include "core/state/app_controller.h"
#include "core/state/controller_model.h"

namespace talvoren {

class AddServiceFlow;
class DeepLinkSource;

// The desktop app's root: builds the controller, decides what fills the window (loading screen,
// first-run tutorial, add-service wizard or the three-tab main screen), takes deep links, offers
// the one-time external-control prompt and the once-per-run update dialog, and decides what
// closing the window means while a tunnel is up. QML draws what it says and reports the user's
// answers back.
class VpnApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screen READ screen NOTIFY stateChanged)
    Q_PROPERTY(int tutorialStep READ tutorialStep NOTIFY stateChanged)
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY stateChanged)
    Q_PROPERTY(QObject* controller READ controllerObject NOTIFY stateChanged)
    Q_PROPERTY(QObject* addService READ addServiceObject NOTIFY stateChanged)
    Q_PROPERTY(QObject* strings READ stringsObject CONSTANT)
    Q_PROPERTY(QVariantMap updateInfo READ updateInfo NOTIFY stateChanged)

  public:
    // What the shell runs on. `makeController` builds the controller over the dependencies;
    // `disposeDependencies` releases them at exit.
    struct Environment {
        PreferenceStore& preferences;
        std::function<std::unique_ptr<AppController>()> makeController;
        std::function<void()> disposeDependencies = [] {};
        QString website;
        DeepLinkSource* links = nullptr;
        std::function<void(const QUrl&)> openExternally;  // default: the system's URL launcher
    };

    explicit VpnApp(Environment environment, QObject* parent = nullptr);
    ~VpnApp() override;

    // The start-up sequence: controller, saved services and automatic sign-in, deep links,
    // tutorial and prompt flags. The loading screen shows until it has made the controller.
    QCoro::Task<void> start();

    QString screen() const;  // "loading", "tutorial", "wizard" or "main"
    int tutorialStep() const { return tutorialStep_; }
    int selectedTab() const { return selectedTab_; }
    void setSelectedTab(int tab);
    QObject* controllerObject() const { return model_.get(); }
    QObject* addServiceObject() const;
    QObject* stringsObject() const { return strings_.get(); }
    QVariantMap updateInfo() const;

    AppController* controller() const { return controller_.get(); }
    ControllerModel* model() const { return model_.get(); }
    LocaleController& localeController() { return locale_; }

    Q_INVOKABLE void nextTutorialStep();
    Q_INVOKABLE void dismissTutorial();
    Q_INVOKABLE void requestAddService();
    Q_INVOKABLE void acceptExternalControl();
    Q_INVOKABLE void launchUpdate();
    // "quit" when the window may close at once (the clean-up has run), "ask" when a tunnel is
    // up and the user must choose.
    Q_INVOKABLE QString closeRequested();
    // "exit" (disconnect, clean up, quit), "minimize", or anything else to keep the window.
    Q_INVOKABLE void answerClose(const QString& answer);

    void handleLink(const QUrl& link);

    static constexpr const char* kTutorialSeen = "tutorial_seen";
    static constexpr const char* kExternalControlPrompted = "external_control_prompted";

  signals:
    void stateChanged();
    // After the current frame: the QML opens the dialog.
    void externalControlPromptRequested();
    void updateDialogRequested();
    void quitRequested();
    void minimizeRequested();

  private:
    void onControllerChanged();
    void reviewHome();
    void refreshWizard();
    void cleanupBeforeExit();
    QCoro::Task<void> exitAfterDisconnect();
    void notify();

    Environment env_;
    LocaleController locale_;
    std::unique_ptr<UiStrings> strings_;
    std::unique_ptr<AppController> controller_;
    std::unique_ptr<ControllerModel> model_;
    std::unique_ptr<AddServiceFlow> addService_;
    int tutorialStep_ = 0;
    int selectedTab_ = 0;
    bool showTutorial_ = false;
    bool showAddService_ = false;
    bool externalPromptPending_ = false;
    bool updateDialogShown_ = false;
    bool cleanedUp_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace talvoren
