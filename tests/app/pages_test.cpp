// The window as a user meets it: the real QML pages over a VpnApp whose controller signs in to
// talvoren-devservice and talks to a fake daemon channel. Pages are driven by objectName with
// real mouse clicks and key presses on an X display (Xvfb), and every screen is saved as a PNG.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "app.h"
#include "core/api/api_client.h"
#include "core/i18n/app_strings.h"
#include "core/repositories/http_backend_repository.h"
#include "support/await_task.h"
#include "support/controller_world.h"
#include "support/running_devservice.h"
#include "ui_registration.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testsupport::runFor;
using testsupport::runUntil;

// Assertions compare against the Chinese string table by key, so a changed translation does not
// break them.
QString zh(const char* key) { return AppStrings::zh().text(QString::fromLatin1(key)); }

enum class Update { None, Optional, Required };

// The sample world with no newer version, or with an optional or a required one.
QString writeWorld(const QTemporaryDir& dir, Update offered) {
    // Reads the sample world, removes its update entry or sets is_required on it, and writes the
    // result to world.json in dir. Any file failure returns an empty path, which open() asserts
    // against.
    QFile sample(QStringLiteral(TALVOREN_SAMPLE_WORLD));
    if (!sample.open(QIODevice::ReadOnly)) return {};
    QJsonObject world = QJsonDocument::fromJson(sample.readAll()).object();
    if (offered == Update::None) {
        world.remove("update");
    } else {
        QJsonObject update = world.value("update").toObject();
        update.insert("is_required", offered == Update::Required);
        world.insert("update", update);
    }
    const QString path = dir.filePath("world.json");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(QJsonDocument(world).toJson());
    return path;
}

// prefs, channel, repository and makeController are not declared here; they come from
// ControllerWorld. open() points repository at a real backend repository that talks to a
// devservice started for each test.
class PagesTest : public ::testing::Test, protected testsupport::ControllerWorld {
  protected:
    // Each test starts with the fake daemon reporting disconnected, and a test switches it to
    // connected before it connects.
    void SetUp() override { channel.statusIs("disconnected"); }

    void TearDown() override {
        // On failure the window is saved before it is destroyed. Slashes in parameterised test
        // names become underscores so the name can be a file name.
        if (::testing::Test::HasFailure() && window) screenshot("failure-" + QString::fromUtf8(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()).replace('/', '_'));
        // The engine is destroyed before the app it was given as shell, so QML never holds a
        // destroyed shell.
        engine.reset();
        app.reset();
    }

    // Starts the devservice and the window; `firstRun` keeps the tutorial.
    void open(QSize size = {480, 800}, bool firstRun = false, Update offered = Update::None) {
        // Each call writes a fresh world and starts its own devservice, which stores uploaded logs
        // in uploads.
        worldPath = writeWorld(worldDir, offered);
        ASSERT_FALSE(worldPath.isEmpty());
        service = std::make_unique<testsupport::RunningDevService>(
            QStringLiteral(TALVOREN_DEVSERVICE_PROGRAM), QStringList{"--world", worldPath, "--log-dir", uploads.path()});
        ASSERT_FALSE(service->url().isEmpty()) << service->log().toStdString();
        api = std::make_unique<ApiClient>(service->url(), ApiClient::Timing{5000ms, 50ms, 2});
        backend = std::make_unique<HttpBackendRepository>(*api, HttpBackendRepository::Options{"linux", 5000ms, 5000ms, {}});
        // repository is the controller's backend seen through ControllerWorld, while backend keeps
        // ownership.
        repository = backend.get();
        // Marking the tutorial and the external-control prompt as already seen skips both
        // first-run screens.
        if (!firstRun) {
            prefs.setFlag(VpnApp::kTutorialSeen, true);
            prefs.setFlag(VpnApp::kExternalControlPrompted, true);
        }
        // disposeDependencies does nothing because the fixture owns the backend. openExternally
        // records URLs in opened instead of launching anything.
        app = std::make_unique<VpnApp>(VpnApp::Environment{
            .preferences = prefs,
            .makeController =
                [this] {
                    auto timing = testsupport::fastTiming();
                    timing.heartbeatSecond = 1s;  // the pages need no heartbeat traffic
                    return makeController(timing);
                },
            .disposeDependencies = [] {},
            .website = "https://www.talvoren.example",
            .links = nullptr,
            .openExternally = [this](const QUrl& url) { opened << url; },
        });
        engine = std::make_unique<QQmlApplicationEngine>();
        setUpEngine(*engine);
        // Initial properties apply when the root is created, so this must come before load for
        // Main.qml to see shell in its first bindings.
        engine->setInitialProperties({{"shell", QVariant::fromValue<QObject*>(app.get())}});
        engine->load(QUrl("qrc:/Talvoren/Main.qml"));
        ASSERT_FALSE(engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        ASSERT_NE(window, nullptr);
        // The window is resized before waiting for exposure, so the first exposed frame already
        // has the requested size.
        window->resize(size);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        testsupport::awaitTask(app->start());
        settle();
    }

    // The service's page has loaded and taken its height: the connect page stops moving.
    void waitForServiceView() {
        // The web view must be both shown and report ready; settle then waits for the page's
        // height change to end.
        ASSERT_TRUE(runUntil([&] { return shown("serviceWebView") && object("serviceWebView")->property("ready").toBool(); },
                             5000ms));
        settle(1500ms);
    }

    void signIn(const char* password = "wonderland", const char* user = "alice") {
        // Signs in through the controller instead of the form, with the devservice's URL as the
        // service address.
        testsupport::awaitTask(app->controller()->login(service->url(), password, user));
        settle();
    }

    void connectTunnel() {
        // The fake channel reports connected before connect() is called, so the status the
        // controller reads back matches the tunnel it asked for.
        channel.statusIs("connected");
        testsupport::awaitTask(app->controller()->connect());
        ASSERT_TRUE(runUntil([&] { return app->controller()->status() == VpnStatus::Connected; }));
        settle();
    }

    // Opens a settings entry from the third tab.
    void openSettings(const char* key) {
        // navTab_2 is the third tab; its entries are named settingsEntry_ followed by the key.
        click("navTab_2");
        click(QStringLiteral("settingsEntry_%1").arg(key));
        settle(400ms);
    }

    void back(const QString& page) {
        // A back button is named after its page plus BarBack. Waiting until the page is hidden
        // keeps the next click off a page that is still leaving.
        click(page + "Bar" + "Back");
        ASSERT_TRUE(runUntil([&] { return !shown(page); }));
    }

    // Lets bindings, layouts and short animations finish.
    void settle(std::chrono::milliseconds time = 250ms) { runFor(time); }

    // Searches both the object tree and the visual tree: delegates made by repeaters and the
    // contents of popups are reachable only through one of them.
    QObject* object(const QString& name) const {
        // The walk is breadth-first with a seen set, because an item can be both a QObject child
        // and a visual child. The window is not a QQuickItem, so its content item is queued by
        // hand.
        QList<QObject*> pending{window};
        QSet<QObject*> seen;
        while (!pending.isEmpty()) {
            QObject* next = pending.takeFirst();
            if (!next || seen.contains(next)) continue;
            seen.insert(next);
            if (next->objectName() == name) return next;
            pending.append(next->children());
            if (auto* quickItem = qobject_cast<QQuickItem*>(next)) {
                for (auto* child : quickItem->childItems()) pending.append(child);
            }
            if (next == window) pending.append(window->contentItem());
        }
        return nullptr;
    }
    QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(object(name)); }
    qreal width(const QString& name) const {
        auto* found = item(name);
        // A missing item gives -1, so a width check fails with a value instead of dereferencing
        // null.
        return found ? found->width() : -1;
    }
    bool shown(const QString& name) const {
        auto* found = item(name);
        // Opacity 0 counts as hidden, because an item that has faded out can still be visible.
        return found && found->isVisible() && found->opacity() > 0;
    }
    bool enabled(const QString& name) const {
        auto* found = item(name);
        return found && found->isEnabled();
    }
    // Waits until a popup has finished closing; a closing one still catches clicks.
    void waitClosed(const QString& name) {
        // The popup must exist. visible is watched rather than opened, since opened drops as soon
        // as closing starts while visible stays true until the exit transition ends.
        ASSERT_TRUE(runUntil([&] { return !object(name)->property("visible").toBool(); })) << name.toStdString();
    }
    bool popupOpen(const QString& name) const {
        auto* popup = object(name);
        return popup && popup->property("opened").toBool();
    }
    QString text(const QString& name) const {
        auto* found = object(name);
        // A missing object yields the text "(no NAME)", so the failing assertion names what was
        // not found.
        return found ? found->property("text").toString() : QStringLiteral("(no %1)").arg(name);
    }

    // A real click (or several in a row) in the middle of a visible item.
    void click(const QString& name, int times = 1) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(runUntil([&] { return target->isVisible(); }, 2000ms)) << name.toStdString() << " hidden";
        // A page stack in transition takes no input.
        ASSERT_TRUE(runUntil([&] { return !object("stack")->property("busy").toBool(); }));
        scrollIntoView(target);
        // The centre is computed after scrolling, so the click lands at the item's new position.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        // Repeated clicks go out back to back with no settle between them, like fast repeated
        // presses.
        for (int i = 0; i < times; ++i) QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settle(150ms);
    }

    // Scrolls the nearest enclosing flickable until the item lies inside its visible part (a
    // flickable can end under a bar, so the window's edge is not the limit).
    void scrollIntoView(QQuickItem* target) {
        // Only the nearest enclosing flickable is moved. The item is placed a third of the view
        // from the top, clamped between 0 and contentHeight minus height. For example, with a view
        // 600 high, an item at content y 1000 and contentHeight 1200, the wanted 800 is clamped to
        // 600.
        for (QQuickItem* up = target->parentItem(); up; up = up->parentItem()) {
            if (!up->inherits("QQuickFlickable")) continue;
            const QRectF inView = target->mapRectToItem(up, QRectF(0, 0, target->width(), target->height()));
            if (inView.top() >= 0 && inView.bottom() <= up->height()) return;
            auto* content = up->property("contentItem").value<QQuickItem*>();
            const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
            const qreal limit = std::max<qreal>(0, up->property("contentHeight").toReal() - up->height());
            up->setProperty("contentY", std::clamp<qreal>(y - up->height() / 3, 0, limit));
            settle(100ms);
            return;
        }
    }

    void type(const QString& field, const QString& value) {
        QQuickItem* input = item(field + "Input");
        ASSERT_NE(input, nullptr) << field.toStdString();
        input->forceActiveFocus();
        // Each character is sent as its Latin-1 key, so only Latin-1 text can be typed this way.
        for (const QChar c : value) QTest::keyClick(window, c.toLatin1());
        settle(50ms);
    }

    // Saves the window as NAME-WxH.png and fails when nothing was drawn.
    void screenshot(const QString& name) {
        settle(400ms);
        // Every seventh pixel in both directions is sampled, which is 69 by 115 points for a 480
        // by 800 window. More than eight distinct colours is taken as proof that something was
        // drawn.
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 8) << name.toStdString() << " rendered empty";
        QDir().mkpath(QStringLiteral(TALVOREN_SCREENSHOT_DIR));
        const QString file = QStringLiteral("%1/%2-%3x%4.png")
                                 .arg(TALVOREN_SCREENSHOT_DIR, name)
                                 .arg(window->width())
                                 .arg(window->height());
        EXPECT_TRUE(image.save(file)) << file.toStdString();
    }

    QTemporaryDir worldDir;
    QTemporaryDir uploads;  // logs the devservice received
    QString worldPath;
    std::unique_ptr<testsupport::RunningDevService> service;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<HttpBackendRepository> backend;
    std::unique_ptr<VpnApp> app;
    std::unique_ptr<QQmlApplicationEngine> engine;
    // The engine owns the window, so the fixture keeps only a pointer to it.
    QQuickWindow* window = nullptr;
    // URLs the app asked to open outside the window, in order.
    QList<QUrl> opened;
};

// The active step marker is 24 wide and the others are 8. The external-control prompt waits until
// the tutorial has ended.
TEST_F(PagesTest, FirstStartWalksTheTutorialThenAsksOnceAboutExternalControl) {
    open({480, 800}, true);
    ASSERT_TRUE(shown("tutorialOverlay"));
    EXPECT_EQ(width("tutorialMarker_0"), 24);
    EXPECT_EQ(width("tutorialMarker_1"), 8);
    EXPECT_EQ(text("tutorialText"), zh("tutorial_step1"));
    EXPECT_FALSE(popupOpen("externalControlDialog")) << "not over the tutorial";
    click("tutorialNext");
    click("tutorialNext");
    EXPECT_EQ(text("tutorialText"), zh("tutorial_step3"));
    EXPECT_EQ(width("tutorialMarker_2"), 24);
    click("tutorialNext");
    EXPECT_TRUE(shown("addServicePage"));
    ASSERT_TRUE(runUntil([&] { return popupOpen("externalControlDialog"); }));
    click("externalControlCancel");
    EXPECT_TRUE(runUntil([&] { return !popupOpen("externalControlDialog"); }));
    EXPECT_FALSE(app->controller()->externalControlEnabled());
}

// An empty submit shows the empty-field error, and retry returns to the form.
TEST_F(PagesTest, TheWizardShowsItsErrorsThenSignsInThroughTheForm) {
    open();
    ASSERT_TRUE(shown("addServicePage"));
    EXPECT_FALSE(shown("wizardBarBack")) << "nobody signed in: no way back";
    click("submitButton");
    ASSERT_TRUE(shown("wizardError"));
    EXPECT_EQ(text("wizardErrorText"), zh("err_field_empty"));
    click("retryButton");
    ASSERT_TRUE(shown("wizardForm"));

    type("addressField", service->url());
    type("usernameField", "alice");
    type("passwordField", "wrong");
    // echoMode 2 is TextInput.Password and 0 is TextInput.Normal.
    EXPECT_EQ(object("passwordFieldInput")->property("echoMode").toInt(), 2) << "masked";
    click("passwordFieldToggle");
    EXPECT_EQ(object("passwordFieldInput")->property("echoMode").toInt(), 0) << "the eye shows it";
    click("submitButton");
    ASSERT_TRUE(runUntil([&] { return shown("wizardError"); }, 5000ms));
    // After a wrong password the error starts with the login-failed text and may carry details
    // after it.
    EXPECT_TRUE(text("wizardErrorText").startsWith(zh("err_login_failed"))) << text("wizardErrorText").toStdString();
    click("wizardBarBack");
    EXPECT_EQ(text("addressFieldInput"), service->url()) << "the fields keep what was typed";

    // Setting password on the add-service object replaces the field's text in one step, where
    // type() would only add keys to what is there.
    app->addServiceObject()->setProperty("password", "wonderland");
    click("submitButton");
    ASSERT_TRUE(runUntil([&] { return shown("mainScreen"); }, 5000ms));
    EXPECT_TRUE(app->controller()->loggedIn());
}

TEST_F(PagesTest, TheConnectPageLocksItsChoicesWhileConnected) {
    open();
    signIn();
    ASSERT_TRUE(shown("connectPage"));
    EXPECT_FALSE(shown("settingsBadge")) << "no pushed messages";
    EXPECT_TRUE(enabled("serviceSelector"));
    EXPECT_TRUE(enabled("nodeSelector"));
    EXPECT_FALSE(shown("routeProgress"));
    EXPECT_TRUE(shown("quickService"));

    // nodeEntry_1 is the second node in the node list.
    click("nodeSelector");
    click("nodeEntry_1");
    EXPECT_EQ(app->controller()->selectedNode()->name, "Demo WireGuard");

    channel.statusIs("connected");
    // While connected, the main button stays enabled but the service, node and change-user
    // controls do not.
    click("mainButton");
    ASSERT_TRUE(runUntil([&] { return app->controller()->status() == VpnStatus::Connected; }, 5000ms));
    settle();
    EXPECT_EQ(text("statusLabel"), zh("status_connected"));
    EXPECT_EQ(text("mainButton"), zh("connect_btn_disconnect"));
    EXPECT_TRUE(enabled("mainButton"));
    EXPECT_FALSE(enabled("serviceSelector"));
    EXPECT_FALSE(enabled("nodeSelector"));
    EXPECT_FALSE(enabled("changeUserButton"));
}

TEST_F(PagesTest, ClosingAsksOnlyWhileConnectedAndItsCloseIconKeepsTheWindow) {
    open();
    signIn();
    channel.statusIs("connected");
    testsupport::awaitTask(app->controller()->connect());
    ASSERT_TRUE(runUntil([&] { return app->controller()->status() == VpnStatus::Connected; }));
    settle();
    // While connected, closing the window opens closeDialog and keeps the window. The dialog's
    // close icon dismisses only the dialog, leaving the window and the tunnel up.
    window->close();
    ASSERT_TRUE(runUntil([&] { return popupOpen("closeDialog"); }));
    EXPECT_TRUE(window->isVisible());
    click("closeDialogCloseButton");
    EXPECT_TRUE(runUntil([&] { return !popupOpen("closeDialog"); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(app->controller()->status(), VpnStatus::Connected);
}

TEST_F(PagesTest, ARequiredUpdateCannotBeDismissed) {
    open({480, 800}, false, Update::Required);
    signIn();
    ASSERT_TRUE(runUntil([&] { return popupOpen("updateDialog"); }, 5000ms));
    EXPECT_FALSE(shown("updateLater"));
    EXPECT_TRUE(shown("updateDialogRequired"));
    // The dialog fills the {version} placeholder in the table text with the offered version.
    EXPECT_EQ(text("updateDialogContent"), zh("update_dialog_content").replace("{version}", "0.2.0"));
    // Neither a click outside the dialog nor Escape closes a required update, and no button to
    // postpone it is shown.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(popupOpen("updateDialog"));
}

TEST_F(PagesTest, TheBrowserNamesItselfUntilThePageDoes) {
    open();
    signIn();
    waitForServiceView();
    click("serviceUrlCard");
    ASSERT_TRUE(shown("internalBrowserPage"));
    // Before the page loads, the bar may show the built-in browser name, and it switches to the
    // page's own title within 15 seconds.
    const QString early = text("internalBrowserPageBarTitle");
    ASSERT_TRUE(runUntil([&] { return text("internalBrowserPageBarTitle") == "Talvoren"; }, 15000ms))
        << text("internalBrowserPageBarTitle").toStdString();
    EXPECT_TRUE(early == "浏览器" || early == "Talvoren") << early.toStdString();
    back("internalBrowserPage");
    EXPECT_TRUE(shown("connectPage"));
}

// ---- settings

TEST_F(PagesTest, TheExternalControlSwitchClosesItsSheet) {
    open();
    signIn();
    openSettings("external");
    ASSERT_TRUE(runUntil([&] { return popupOpen("externalControlSheet"); }));
    // Turning the switch on enables external control and also closes the sheet.
    click("externalControlSwitch");
    EXPECT_TRUE(app->controller()->externalControlEnabled());
    EXPECT_TRUE(runUntil([&] { return !popupOpen("externalControlSheet"); }));
}

TEST_F(PagesTest, TheAboutSheetShowsTheServicesTextsAndOpensItsWebsite) {
    open();
    signIn();
    openSettings("about");
    ASSERT_TRUE(runUntil([&] { return popupOpen("aboutSheet"); }));
    // These texts come from the sample world. The website button opens the internal browser rather
    // than going through openExternally.
    EXPECT_EQ(text("aboutDescription"), "A demonstration service run by talvoren-devservice.");
    EXPECT_EQ(text("aboutTeam"), "Talvoren developers");
    EXPECT_EQ(text("aboutEmail"), "demo@talvoren.example");
    click("aboutWebsiteButton");
    EXPECT_TRUE(runUntil([&] { return !popupOpen("aboutSheet") && shown("internalBrowserPage"); }));
}

TEST_F(PagesTest, ServiceCardsFollowTheCurrentAndInUseRules) {
    open();
    signIn("wonderland", "alice");
    // Each sign-in adds a service entry, so this test has two cards.
    signIn("builder", "bob");  // bob's entry is now the current one
    connectTunnel();
    openSettings("services");
    ASSERT_TRUE(shown("serviceManagementPage"));
    // Entries keep their order: alice first, bob second and current.
    EXPECT_TRUE(shown("serviceSwitch_0"));
    // The current card shows a chip instead of a switch, and the card in use offers no delete.
    EXPECT_FALSE(shown("serviceSwitch_1")) << "no switch on the current card";
    EXPECT_TRUE(shown("serviceChip_1"));
    EXPECT_TRUE(shown("serviceDelete_0"));
    EXPECT_FALSE(shown("serviceDelete_1")) << "no delete while in use";

    click("serviceEdit_0");
    ASSERT_TRUE(runUntil([&] { return popupOpen("modifyDialog"); }));
    // The field is emptied first because type() adds to existing text; a username of only spaces
    // is then ignored.
    object("modifyUserFieldInput")->setProperty("text", "");
    type("modifyUserField", "   ");
    click("modifyConfirm");
    waitClosed("modifyDialog");
    EXPECT_TRUE(text("serviceUser_0").endsWith("alice")) << "spaces change nothing";

    // After the other card is deleted, the remaining one is in use until the tunnel goes down.
    // Then it can be deleted too, leaving an empty list while the session stays signed in.
    click("serviceDelete_0");
    ASSERT_TRUE(runUntil([&] { return popupOpen("deleteDialog"); }));
    click("deleteConfirm");
    waitClosed("deleteDialog");
    ASSERT_TRUE(runUntil([&] { return !shown("serviceCard_1"); }));
    EXPECT_FALSE(shown("serviceDelete_0")) << "the one left is in use";

    channel.statusIs("disconnected");
    testsupport::awaitTask(app->controller()->disconnect());
    settle();
    click("serviceDelete_0");
    ASSERT_TRUE(runUntil([&] { return popupOpen("deleteDialog"); }));
    click("deleteConfirm");
    EXPECT_TRUE(runUntil([&] { return shown("servicesEmpty"); }));
    EXPECT_TRUE(app->controller()->loggedIn()) << "deleting signs nobody out";
}

TEST_F(PagesTest, SplitRulesAreValidatedListedAndDeleted) {
    open();
    signIn();
    openSettings("split");
    // Split routing starts enabled, since one click on the switch turns it off.
    ASSERT_TRUE(shown("splitRoutingPage"));
    EXPECT_FALSE(shown("splitAboutBox")) << "about boxes start collapsed";
    click("splitSwitch");
    EXPECT_FALSE(app->controller()->splitRoutingEnabled());
    click("customRouteEntry");
    ASSERT_TRUE(runUntil([&] { return shown("customRouteListPage"); }));
    EXPECT_FALSE(shown("customRouteAboutBox"));
    EXPECT_TRUE(shown("routesEmpty"));

    struct Attempt {
        const char* name;
        const char* target;
        const char* messageKey;  // nullptr: added
    };
    // The attempts run in order against one list. An invalid address and a repeated target show a
    // message and keep the form with its text. A named target and a wildcard target are added.
    for (const auto& attempt : {Attempt{"", "300.1.1.1", "err_split_invalid"}, Attempt{"nas", "10.1.2.3", nullptr},
                                Attempt{"again", "10.1.2.3", "err_split_duplicate"},
                                Attempt{"", "192.168.5.*", nullptr}}) {
        click("addRouteEntry");
        ASSERT_TRUE(runUntil([&] { return shown("addCustomRoutePage"); }));
        EXPECT_FALSE(shown("addRouteAboutBox"));
        type("routeNameField", attempt.name);
        type("routeTargetField", attempt.target);
        click("routeAddButton");
        if (attempt.messageKey) {
            EXPECT_EQ(text("messageBar"), zh(attempt.messageKey)) << attempt.target;
            EXPECT_TRUE(shown("addCustomRoutePage")) << "the form stays";
            EXPECT_EQ(text("routeTargetFieldInput"), attempt.target) << "and keeps the text";
            back("addCustomRoutePage");
        } else {
            EXPECT_TRUE(runUntil([&] { return !shown("addCustomRoutePage"); })) << attempt.target;
        }
    }
    // A title joins the name and the target with two spaces, or shows the target alone when the
    // name is empty.
    EXPECT_EQ(text("routeTitle_0"), "nas  10.1.2.3");
    EXPECT_EQ(text("routeTitle_1"), "192.168.5.*");
    // Deleting index 0 twice empties the list, because the second rule moves up into index 0.
    click("routeDelete_0");
    click("routeDelete_0");
    EXPECT_TRUE(shown("routesEmpty"));
}

TEST_F(PagesTest, TheLogIsClearedWithConfirmationAndUploadedToTheService) {
    open();
    signIn();
    openSettings("logs");
    ASSERT_TRUE(shown("logManagementPage"));
    EXPECT_TRUE(shown("logText"));
    EXPECT_TRUE(enabled("logClearButton")) << "the summary always has its header";

    click("logUploadEntry");
    ASSERT_TRUE(runUntil([&] { return shown("logUploadPage"); }));
    EXPECT_TRUE(shown("logUploadAboutBox")) << "this page opens with its explanation";
    EXPECT_EQ(object("logService_0")->property("chosen").toBool(), true) << "the only service is chosen";
    EXPECT_FALSE(shown("logUploadResult"));
    // Pressing upload twice sends the log once: the devservice stores exactly one file whose name
    // matches the user.
    click("logUploadButton", 2);
    ASSERT_TRUE(runUntil([&] { return shown("logUploadResult"); }, 5000ms));
    EXPECT_EQ(text("logUploadResultText"), zh("settings_log_upload_success"));
    // The pause lets a second upload, if one were sent, arrive before the files are counted.
    runFor(300ms);
    EXPECT_EQ(QDir(uploads.path()).entryList({"*-alice-*.log"}).size(), 1) << "received once, though pressed twice";

    back("logUploadPage");
    click("logUploadEntry");
    ASSERT_TRUE(runUntil([&] { return shown("logUploadPage"); }));
    // Reopening the upload page hides the earlier result.
    EXPECT_FALSE(shown("logUploadResult")) << "an earlier result is hidden";
    back("logUploadPage");

    click("logClearButton");
    ASSERT_TRUE(runUntil([&] { return popupOpen("logClearDialog"); }));
    click("logClearConfirm");
    waitClosed("logClearDialog");
    EXPECT_EQ(text("messageBar"), zh("log_cleared"));
    EXPECT_TRUE(shown("logText")) << "the summary stays";
}

// Every screen of the first-run path and the main screen, for a person to look at.
class ScreenshotTest : public PagesTest, public ::testing::WithParamInterface<QSize> {};

// Each window size walks every screen in one session. Skipping the tutorial still leads to the
// external-control prompt, and the form is later filled through the add-service object's
// properties instead of typing.
TEST_P(ScreenshotTest, EveryScreenRenders) {
    open(GetParam(), true, Update::Optional);
    screenshot("01-tutorial");
    click("tutorialSkip");
    ASSERT_TRUE(runUntil([&] { return popupOpen("externalControlDialog"); }));
    screenshot("02-external-control-prompt");
    click("externalControlCancel");
    screenshot("03-wizard-form");
    click("submitButton");
    screenshot("04-wizard-error");
    click("retryButton");

    auto* flow = app->addServiceObject();
    flow->setProperty("address", service->url());
    flow->setProperty("username", "alice");
    flow->setProperty("password", "wonderland");
    click("submitButton");
    // The optional update appears after sign-in and can be postponed, which a required one cannot.
    ASSERT_TRUE(runUntil([&] { return popupOpen("updateDialog"); }, 5000ms));
    screenshot("05-update-dialog");
    click("updateLater");
    ASSERT_TRUE(runUntil([&] { return !popupOpen("updateDialog"); }));
    waitForServiceView();
    screenshot("06-main-disconnected");

    click("nodeSelector");
    screenshot("07-node-choice");
    click("nodeEntry_0");
    channel.statusIs("connected");
    click("mainButton");
    ASSERT_TRUE(runUntil([&] { return app->controller()->status() == VpnStatus::Connected; }, 5000ms));
    screenshot("08-main-connected");

    window->close();
    ASSERT_TRUE(runUntil([&] { return popupOpen("closeDialog"); }));
    screenshot("09-close-dialog");
    click("closeDialogCloseButton");

    click("navTab_1");
    settle(1500ms);
    screenshot("10-product-tab");
    click("navTab_2");
    screenshot("11-settings-tab");
    click("navTab_0");
    click("serviceUrlCard");
    ASSERT_TRUE(shown("internalBrowserPage"));
    ASSERT_TRUE(runUntil([&] { return text("internalBrowserPageBarTitle") == "Talvoren"; }, 15000ms));
    settle(1000ms);
    screenshot("12-browser");
    back("internalBrowserPage");

    channel.statusIs("disconnected");
    testsupport::awaitTask(app->controller()->disconnect());
    // Signing in as a second user gives the service page two cards for the edit and delete
    // dialogs.
    signIn("builder", "bob");
    openSettings("services");
    screenshot("13-service-management");
    click("serviceEdit_0");
    ASSERT_TRUE(runUntil([&] { return popupOpen("modifyDialog"); }));
    screenshot("14-modify-dialog");
    click("modifyCancel");
    waitClosed("modifyDialog");
    click("serviceDelete_0");
    ASSERT_TRUE(runUntil([&] { return popupOpen("deleteDialog"); }));
    screenshot("15-delete-dialog");
    click("deleteCancel");
    waitClosed("deleteDialog");
    back("serviceManagementPage");

    openSettings("split");
    click("splitAboutToggle");
    screenshot("16-split-routing");
    click("customRouteEntry");
    // Rules are added through the model directly, so the list screenshot has entries without going
    // through the form.
    app->model()->addSplitRoute("10.1.2.3", "NAS");
    app->model()->addSplitRoute("192.168.5.*", "");
    screenshot("17-custom-rules");
    click("addRouteEntry");
    type("routeTargetField", "300.1.1.1");
    click("routeAddButton");
    screenshot("18-add-rule-invalid");
    back("addCustomRoutePage");
    back("customRouteListPage");
    back("splitRoutingPage");

    openSettings("external");
    screenshot("19-external-control-sheet");
    QTest::keyClick(window, Qt::Key_Escape);
    waitClosed("externalControlSheet");
    openSettings("about");
    screenshot("20-about-sheet");
    QTest::keyClick(window, Qt::Key_Escape);
    waitClosed("aboutSheet");

    openSettings("logs");
    screenshot("21-log-management");
    click("logClearButton");
    ASSERT_TRUE(runUntil([&] { return popupOpen("logClearDialog"); }));
    screenshot("22-log-clear-dialog");
    click("logClearCancel");
    waitClosed("logClearDialog");
    click("logUploadEntry");
    click("logUploadButton");
    ASSERT_TRUE(runUntil([&] { return shown("logUploadResult"); }, 5000ms));
    screenshot("23-log-upload");
}

// Test names get a WIDTHxHEIGHT suffix after a slash, which TearDown turns into an underscore for
// failure screenshots.
INSTANTIATE_TEST_SUITE_P(Sizes, ScreenshotTest, ::testing::Values(QSize(480, 800), QSize(1024, 768)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace talvoren

// Order matters here. prepareWebEngine runs before the application object exists, and
// QGuiApplication removes its own options from argv before gtest parses the rest.
int main(int argc, char** argv) {
    talvoren::prepareWebEngine();
    QGuiApplication application(argc, argv);
    talvoren::applyLookAndFeel();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
