// The desktop shell's decisions without a window: VpnApp (screens, prompts, deep links, closing),
// the rules ControllerModel and AddServiceFlow give the pages, the web page rules and the
// single-instance link hand-over.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QUuid>

#include "app.h"
#include "core/api/api_exception.h"
#include "core/i18n/app_strings.h"
#include "core/services/deep_links.h"
#include "core/widgets/web_page_rules.h"
#include "features/onboarding/add_service_flow.h"
#include "support/await_task.h"
#include "support/controller_world.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::runFor;
using testsupport::runUntil;

// Looks a key up in the Chinese string table, so each expectation matches exactly the text the app
// shows for that key.
QString zh(const char* key) { return AppStrings::zh().text(QString::fromLatin1(key)); }

// Builds the same session for any address: token "T", session "S", and two nodes that share one
// gateway. The first node is SSL and the second WireGuard, so selecting index 1 gives "second".
LoginSession sessionFor(const QString& address) {
    LoginSession s;
    s.token = "T";
    s.sessionId = "S";
    s.liInfo.liUrl = address;
    s.liInfo.name = "Service";
    s.liInfo.licenseKey = "KEY";
    LiNode ssl;
    ssl.id = 1;
    ssl.name = "first";
    ssl.url = "gw.example";
    ssl.protocol = VpnProtocol::Ssl;
    LiNode wg = ssl;
    wg.id = 2;
    wg.name = "second";
    wg.protocol = VpnProtocol::Wireguard;
    s.liInfo.nodes = {ssl, wg};
    s.userConfig.wireguard = WireGuardUserConfig{"USERKEY", "10.66.0.2/32"};
    return s;
}

// Joins the fake controller world with helpers that start a VpnApp on it. SetUp gives an answer to
// every repository operation these tests reach, because the fake throws for any operation left
// unset.
class ShellTest : public ::testing::Test, protected testsupport::ControllerWorld {
  protected:
    void SetUp() override {
        repo.onLogin = [](QString address, QString password, QString) {
            // Only "pw" signs in. Any other password throws a non-retryable 401, which drives
            // every wrong-password case below.
            if (password != "pw") throw ApiException("用户名密码错误", 401, false);
            return sessionFor(address);
        };
        repo.onFetchLiInfo = [](QString address) { return std::optional(sessionFor(address).liInfo); };
        // By default there is no update; tests that need one replace this answer.
        repo.onCheckVersion = [] { return std::optional<VersionInfo>(); };
        repo.onNetworkConfig = [](QString) {
            NetworkConfig c;
            c.dnsServers = {"10.88.0.53"};
            c.routes = {"10.99.0.0/24"};
            return c;
        };
        repo.onHeartbeat = [] { return HeartbeatResponse{}; };
        // The fake daemon channel starts disconnected; connectTunnel switches it to connected
        // before connecting.
        channel.statusIs("disconnected");
    }

    // Builds the app on the shared fake preferences. It counts each dispose in disposals and
    // records each external URL in opened instead of launching anything. It then runs start to its
    // end, so the first screen is settled before the test looks.
    std::unique_ptr<VpnApp> startApp(DeepLinkSource* links = nullptr) {
        auto app = std::make_unique<VpnApp>(VpnApp::Environment{
            .preferences = prefs,
            .makeController = [this] { return makeController(); },
            .disposeDependencies = [this] { ++disposals; },
            .website = "https://www.talvoren.example",
            .links = links,
            .openExternally = [this](const QUrl& url) { opened << url; },
        });
        awaitTask(app->start());
        return app;
    }

    // A second start of the same installation.
    void seenTutorial() { prefs.setFlag(VpnApp::kTutorialSeen, true); }

    // Uses the password that the login answer from SetUp accepts. The default address is what
    // later tests expect to find as the current service.
    void signIn(VpnApp& app, const QString& address = "svc.example") {
        awaitTask(app.controller()->login(address, "pw", "alice"));
        ASSERT_TRUE(app.controller()->loggedIn());
    }

    // The channel must report connected before connect is called, so the controller's status
    // checks end at Connected. runUntil gives up after its three-second default.
    void connectTunnel(VpnApp& app) {
        channel.statusIs("connected");
        awaitTask(app.controller()->connect());
        ASSERT_TRUE(runUntil([&] { return app.controller()->status() == VpnStatus::Connected; }));
    }

    // opened holds the URLs the app asked to open, in order; disposals counts how often the app
    // disposed its dependencies.
    QList<QUrl> opened;
    int disposals = 0;
};

// ---- screens, tutorial and prompts

TEST_F(ShellTest, TheTutorialComesFirstOnceAndNeverAgainEvenBeforeSignIn) {
    // With no tutorial flag stored, the app starts on the tutorial. Steps count from zero: after
    // two presses the step is 2, and the third press, on the last step, finishes the tutorial and
    // stores the flag.
    auto app = startApp();
    EXPECT_EQ(app->screen(), "tutorial");
    app->nextTutorialStep();
    app->nextTutorialStep();
    EXPECT_EQ(app->tutorialStep(), 2);
    EXPECT_EQ(app->screen(), "tutorial");
    app->nextTutorialStep();  // the last step's button finishes it
    EXPECT_EQ(app->screen(), "wizard");
    EXPECT_EQ(prefs.flag(VpnApp::kTutorialSeen), true);

    app.reset();
    // The restart reads the same preference store, so the stored flag skips the tutorial.
    app = startApp();
    EXPECT_EQ(app->screen(), "wizard") << "nobody signed in, yet no tutorial";
}

TEST_F(ShellTest, TheExternalControlPromptComesOncePerInstallationAfterTheTutorial) {
    auto app = startApp();
    QSignalSpy prompts(app.get(), &VpnApp::externalControlPromptRequested);
    runFor(20ms);
    EXPECT_EQ(prompts.size(), 0) << "not over the tutorial";
    app->dismissTutorial();
    EXPECT_TRUE(runUntil([&] { return prompts.size() == 1; }));
    signIn(*app);
    runFor(20ms);
    EXPECT_EQ(prompts.size(), 1);
    EXPECT_FALSE(app->controller()->externalControlEnabled()) << "Cancel changes nothing";
    // Only accepting the prompt turns external control on.
    app->acceptExternalControl();
    EXPECT_TRUE(app->controller()->externalControlEnabled());

    app.reset();
    // After a restart on the same preferences no prompt comes, so the offer is remembered per
    // installation and not per run.
    app = startApp();
    QSignalSpy again(app.get(), &VpnApp::externalControlPromptRequested);
    runFor(20ms);
    EXPECT_EQ(again.size(), 0);
}

TEST_F(ShellTest, AServiceRequestShowsTheWizardUntilItFinishes) {
    seenTutorial();
    // Skipping the tutorial makes the wizard the first screen, with a flow object. Signing in
    // removes that flow object.
    auto app = startApp();
    EXPECT_EQ(app->screen(), "wizard");
    EXPECT_NE(app->addServiceObject(), nullptr);
    signIn(*app);
    EXPECT_EQ(app->screen(), "main");
    EXPECT_EQ(app->addServiceObject(), nullptr);
    // A request while signed in builds a new flow. Its empty address shows that no earlier input
    // is carried over.
    app->requestAddService();
    EXPECT_EQ(app->screen(), "wizard");
    auto* flow = qobject_cast<AddServiceFlow*>(app->addServiceObject());
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->address(), "") << "every wizard starts empty";
    flow->leave();  // the back arrow while signed in
    EXPECT_EQ(app->screen(), "main");
    EXPECT_EQ(app->controller()->liUrl(), "svc.example") << "nothing added";
}

TEST_F(ShellTest, TheUpdateDialogIsOfferedOncePerRunAndOpensOnlyWebAddresses) {
    seenTutorial();
    // This update points at a file address and is marked required; launchUpdate must not pass it
    // on to openExternally.
    repo.onCheckVersion = [] { return std::optional(VersionInfo{"9.0.0", "file:///etc/passwd", true, std::nullopt}); };
    auto app = startApp();
    QSignalSpy offers(app.get(), &VpnApp::updateDialogRequested);
    signIn(*app);
    ASSERT_TRUE(runUntil([&] { return offers.size() == 1; }));
    EXPECT_EQ(app->updateInfo().value("isRequired"), true);
    // Connecting later in the same run must not offer the update again.
    connectTunnel(*app);
    runFor(30ms);
    EXPECT_EQ(offers.size(), 1);

    app->launchUpdate();
    EXPECT_TRUE(opened.isEmpty()) << "a file address is never handed to the system";

    app.reset();
    // A fresh app is a new run. With an https download address the update is offered again, and
    // exactly that URL is opened.
    repo.onCheckVersion = [] { return std::optional(VersionInfo{"9.0.0", "https://dl.example/c.deb", false, {}}); };
    app = startApp();
    signIn(*app);
    // Waiting for versionInfo makes sure the check has finished before launchUpdate, which
    // otherwise has nothing to open.
    ASSERT_TRUE(runUntil([&] { return app->controller()->versionInfo().has_value(); }));
    app->launchUpdate();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://dl.example/c.deb")});
}

// ---- closing the window

TEST_F(ShellTest, ClosingWhileDisconnectedQuitsAtOnceAndCleansUp) {
    seenTutorial();
    auto app = startApp();
    signIn(*app);
    // closeRequested returns a decision string. While disconnected it is "quit", and the
    // dependencies are disposed once straight away.
    EXPECT_EQ(app->closeRequested(), "quit");
    EXPECT_EQ(disposals, 1);
}

TEST_F(ShellTest, ClosingWhileConnectedAsksAndFollowsTheAnswer) {
    seenTutorial();
    auto app = startApp();
    signIn(*app);
    connectTunnel(*app);
    QSignalSpy minimized(app.get(), &VpnApp::minimizeRequested);
    QSignalSpy quits(app.get(), &VpnApp::quitRequested);

    // While connected the answer is "ask". "cancel" is expected to do nothing. "minimize" only
    // emits minimizeRequested and keeps both the tunnel and the dependencies.
    EXPECT_EQ(app->closeRequested(), "ask");
    app->answerClose("cancel");
    app->answerClose("minimize");
    runFor(20ms);
    EXPECT_EQ(minimized.size(), 1);
    EXPECT_EQ(quits.size(), 0);
    EXPECT_EQ(app->controller()->status(), VpnStatus::Connected) << "minimising keeps the tunnel";
    EXPECT_EQ(disposals, 0);

    // The channel is set to disconnected before "exit", so the disconnect the app sends can
    // finish. quitRequested follows after at least one disconnect call and exactly one disposal.
    channel.statusIs("disconnected");
    app->answerClose("exit");
    ASSERT_TRUE(runUntil([&] { return quits.size() == 1; }));
    EXPECT_GE(channel.count("disconnect"), 1) << "exit disconnects first";
    EXPECT_EQ(disposals, 1);
}

// ---- deep links

struct LinkCase {
    // Used as the test name suffix by the generator in the instantiation.
    const char* name;
    // Stored as the external_control_enabled flag before start.
    bool externalControl;
    // When set, the app first signs in to other.example, so a link must not replace a live
    // session.
    bool signedIn;
    const char* link;
    const char* expectedLogin;    // repository call, or nullptr
    const char* expectedPending;  // pendingLiUrl afterwards
};

// Runs one test per LinkCase while reusing ShellTest's fixture.
class DeepLinkTest : public ShellTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DeepLinkTest, IsHandledOnlyWithExternalControlAndNobodySignedIn) {
    const LinkCase& c = GetParam();
    seenTutorial();
    prefs.setFlag("external_control_enabled", c.externalControl);
    auto app = startApp();
    if (c.signedIn) signIn(*app, "other.example");
    // Only login calls made after the link are compared. This leaves out the signedIn case's own
    // sign-in and unrelated calls such as checkVersion. The fake records a login as
    // "login:address:username".
    const int callsBefore = repo.calls.size();
    app->handleLink(QUrl(QString::fromUtf8(c.link)));
    // The fixed wait gives any login started by the link time to finish, including the fake
    // login's 1 ms sleep.
    runFor(30ms);
    const QStringList newCalls = repo.calls.mid(callsBefore).filter("login:");
    if (c.expectedLogin) {
        EXPECT_EQ(newCalls, QStringList{c.expectedLogin});
    } else {
        EXPECT_TRUE(newCalls.isEmpty()) << newCalls.join(", ").toStdString();
    }
    EXPECT_EQ(app->controller()->pendingLiUrl(), c.expectedPending);
}

// A link counts only with the scheme orvanvpn, the host import and an li_url item. Username and
// password are percent-decoded, so a%26b signs in as a&b. Without a password only the address
// becomes pending. With external control off or someone signed in, nothing happens.
INSTANTIATE_TEST_SUITE_P(
    Links, DeepLinkTest,
    ::testing::Values(
        LinkCase{"Credentials", true, false, "orvanvpn://import?li_url=svc.example&username=u&password=pw",
                 "login:svc.example:u", ""},
        LinkCase{"AddressOnly", true, false, "orvanvpn://import?li_url=svc.example", nullptr, "svc.example"},
        LinkCase{"PasswordMissing", true, false, "orvanvpn://import?li_url=svc.example&username=u", nullptr,
                 "svc.example"},
        LinkCase{"EncodedValues", true, false, "orvanvpn://import?li_url=svc.example&username=a%26b&password=pw",
                 "login:svc.example:a&b", ""},
        LinkCase{"ExternalControlOff", false, false, "orvanvpn://import?li_url=svc.example&username=u&password=pw",
                 nullptr, ""},
        LinkCase{"SignedIn", true, true, "orvanvpn://import?li_url=svc.example", nullptr, ""},
        LinkCase{"OtherHost", true, false, "orvanvpn://export?li_url=svc.example", nullptr, ""},
        LinkCase{"OtherScheme", true, false, "https://import?li_url=svc.example", nullptr, ""},
        LinkCase{"NoAddress", true, false, "orvanvpn://import?username=u&password=pw", nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The initial link is handled during start, so the pending address is set once start returns. The
// wizard then fills its address field from that pending address.
TEST_F(ShellTest, TheLinkThatStartedTheAppIsHandledAtStart) {
    seenTutorial();
    prefs.setFlag("external_control_enabled", true);
    DeepLinkSource links;
    links.setInitialLink(QUrl("orvanvpn://import?li_url=svc.example"));
    auto app = startApp(&links);
    EXPECT_EQ(app->controller()->pendingLiUrl(), "svc.example");
    auto* flow = qobject_cast<AddServiceFlow*>(app->addServiceObject());
    ASSERT_NE(flow, nullptr);
    EXPECT_TRUE(runUntil([&] { return flow->address() == "svc.example"; })) << "the wizard is pre-filled";
}

TEST(DeepLinkSourceTest, ASecondStartHandsItsLinksToTheRunningOne) {
    // linksIn keeps, in order, only the arguments with the link scheme, in any letter case and
    // with or without "//". The program name, options and other schemes are dropped.
    EXPECT_EQ(DeepLinkSource::linksIn({"talvoren-client", "--x", "ORVANVPN://import?a=1", "orvanvpn:x", "http://y"}),
              (QStringList{"ORVANVPN://import?a=1", "orvanvpn:x"}));
    // A unique name per run keeps this test from reaching a leftover listener.
    const QString name = "talvoren-test-" + QUuid::createUuid().toString(QUuid::Id128);
    // Returns false while nothing listens under the name.
    EXPECT_FALSE(DeepLinkSource::forwardToRunningInstance(name, {"orvanvpn://import?li_url=a"}))
        << "nobody runs yet";
    DeepLinkSource running;
    ASSERT_TRUE(running.listen(name));
    QSignalSpy received(&running, &DeepLinkSource::linkReceived);
    // The two links arrive as two linkReceived signals, in order. The percent-encoded username of
    // the second link decodes to one character on the receiving side.
    ASSERT_TRUE(DeepLinkSource::forwardToRunningInstance(
        name, {"orvanvpn://import?li_url=a", "orvanvpn://import?li_url=b&username=%E7%94%A8"}));
    ASSERT_TRUE(runUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(QUrlQuery(received.at(1).at(0).toUrl()).queryItemValue("username", QUrl::FullyDecoded), "用");
    // Forwarding an empty list still succeeds while an instance is listening.
    EXPECT_TRUE(DeepLinkSource::forwardToRunningInstance(name, {})) << "a plain second start just ends";
    running.stop();
}

// ---- what the connect page shows

TEST_F(ShellTest, SelectorsFollowTheDescriptorAndTheTunnel) {
    // The node choice opens only once a descriptor with nodes exists. selectNode ignores any index
    // past the two nodes.
    seenTutorial();
    auto app = startApp();
    ControllerModel& model = *app->model();
    EXPECT_FALSE(model.nodeChoiceOpen()) << "no descriptor yet";
    EXPECT_TRUE(model.services().isEmpty());
    signIn(*app);
    EXPECT_TRUE(model.nodeChoiceOpen());
    ASSERT_EQ(model.nodes().size(), 2);
    model.selectNode(1);
    EXPECT_EQ(model.selectedNode().value("name"), "second");
    EXPECT_EQ(model.selectedNode().value("protocolLabel"), "WireGuard");
    model.selectNode(7);  // out of range: ignored
    EXPECT_EQ(model.selectedNode().value("name"), "second");

    // The first entry is the service just signed in: it is current, but not in use until the
    // tunnel connects.
    const QVariantMap entry = model.services().first().toMap();
    EXPECT_TRUE(entry.value("isCurrent").toBool());
    EXPECT_FALSE(entry.value("inUse").toBool());
    connectTunnel(*app);
    // Once connected, the node choice closes and the entry is marked in use.
    EXPECT_FALSE(model.nodeChoiceOpen()) << "no node change while connected";
    EXPECT_TRUE(model.services().first().toMap().value("inUse").toBool());
    EXPECT_EQ(model.statusLabel(), zh("status_connected"));
}

TEST_F(ShellTest, RouteProgressShowsOnlyStrictlyBetweenTheEnds) {
    seenTutorial();
    auto session = sessionFor("svc.example");
    // A descriptor with a route table URL makes connect download the table through onRouteTable,
    // whose progress callback this test drives.
    session.liInfo.routeTableUrl = "/routes.json";
    repo.onLogin = [session](QString, QString, QString) { return session; };
    auto app = startApp();
    signIn(*app);
    ControllerModel& model = *app->model();
    QList<bool> shown;
    // The model's flag is sampled after each fraction. 0.0 and 1.0 are the ends, so only 0.5 is
    // expected to show progress.
    repo.onRouteTable = [&](QString, BackendRepository::Progress progress) {
        for (double fraction : {0.0, 0.5, 1.0}) {
            progress(fraction);
            shown << model.showRouteProgress();
        }
        return QStringList{"10.99.0.0/24"};
    };
    channel.statusIs("connected");
    awaitTask(app->controller()->connect());
    EXPECT_EQ(shown, (QList<bool>{false, true, false}));
}

TEST_F(ShellTest, ServiceEditsIgnoreBlankNamesAndStoreTypedPasswords) {
    seenTutorial();
    auto app = startApp();
    signIn(*app);
    ControllerModel& model = *app->model();
    // The id keys the password in the secure store as "svc_pwd_" followed by the id.
    const QString id = model.services().first().toMap().value("id").toString();
    // A name made only of spaces counts as blank, so the whole edit is dropped, password included.
    model.updateService(id, "   ", "new-secret");
    EXPECT_EQ(model.services().first().toMap().value("username"), "alice");
    EXPECT_NE(secure.items.value("svc_pwd_" + id), "new-secret") << "nothing changes with a blank name";
    // The name is trimmed to "bob". The password write is awaited with runUntil rather than
    // expected at once.
    model.updateService(id, "  bob ", "new-secret");
    EXPECT_EQ(model.services().first().toMap().value("username"), "bob");
    EXPECT_TRUE(runUntil([&] { return secure.items.value("svc_pwd_" + id) == "new-secret"; }));
    model.updateService(id, "carol", "");
    EXPECT_EQ(secure.items.value("svc_pwd_" + id), "new-secret") << "an empty password field keeps the saved one";
}

TEST_F(ShellTest, AServiceWithoutANameIsListedUnderItsAddress) {
    seenTutorial();
    // The entry is saved with an empty name, so its listed title is expected to be its address.
    const QJsonArray saved{ServiceEntry{"a", "one.example", "ann", "", std::nullopt, false}.toJson()};
    prefs.setText("saved_services", QJsonDocument(saved).toJson());
    auto app = startApp();
    EXPECT_EQ(app->model()->services().first().toMap().value("title"), "one.example");
}

TEST_F(ShellTest, TheAboutTextsFallBackToTheBuiltInOnesWithoutADescriptor) {
    seenTutorial();
    auto app = startApp();
    // Before sign-in there is no descriptor. Each about text is the built-in Chinese one, and the
    // website is the one given in Environment.
    const QVariantMap builtIn = app->model()->about();
    EXPECT_EQ(builtIn.value("description"), zh("about_morvic_desc"));
    EXPECT_EQ(builtIn.value("team"), zh("about_morvic_team"));
    EXPECT_EQ(builtIn.value("email"), zh("about_morvic_email"));
    EXPECT_EQ(builtIn.value("website"), "https://www.talvoren.example");

    auto session = sessionFor("svc.example");
    // The descriptor sets only team and website, so the description keeps its built-in text.
    session.liInfo.aboutTeam = "Ops";
    session.liInfo.aboutWebsite = "https://svc.example/about";
    repo.onLogin = [session](QString, QString, QString) { return session; };
    signIn(*app);
    const QVariantMap own = app->model()->about();
    EXPECT_EQ(own.value("team"), "Ops");
    EXPECT_EQ(own.value("website"), "https://svc.example/about");
    EXPECT_EQ(own.value("description"), zh("about_morvic_desc")) << "each text falls back on its own";
}

TEST_F(ShellTest, LogUploadsGoToTheActiveServiceUnlessAnotherIsChosen) {
    seenTutorial();
    auto app = startApp();
    EXPECT_EQ(app->model()->defaultLogServiceId(), "") << "nothing saved";
    // Saves two services; the flag on the second decides whether it is the active one.
    const auto save = [&](bool secondActive) {
        const QJsonArray saved{ServiceEntry{"a", "one.example", "ann", "", std::nullopt, false}.toJson(),
                               ServiceEntry{"b", "two.example", "ben", "", std::nullopt, secondActive}.toJson()};
        prefs.setText("saved_services", QJsonDocument(saved).toJson());
    };
    save(true);
    // Each restart reloads the saved list. The active service is the default target; with none
    // active, the first saved service is.
    app = startApp();
    EXPECT_EQ(app->model()->defaultLogServiceId(), "b");
    save(false);
    app = startApp();
    EXPECT_EQ(app->model()->defaultLogServiceId(), "a");
}

// ---- the add-service wizard

struct SubmitCase {
    const char* name;
    const char* address;
    const char* username;
    const char* password;
    // The answer the world's probe coroutine gives for this case.
    ProbeResult probe;
    // When false, fetchLiInfo returns no descriptor, as for an address where no service exists.
    bool serviceExists;
    const char* expectedStep;
    const char* expectedErrorKey;  // nullptr: no error text; "*": the controller's lastError
};

class SubmitTest : public ShellTest, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(SubmitTest, FollowsTheFieldRulesAndTheVerification) {
    const SubmitCase& c = GetParam();
    seenTutorial();
    // The probe lambda in ControllerWorld returns this field, so setting it here steers the
    // submit.
    probe = c.probe;
    if (!c.serviceExists) repo.onFetchLiInfo = [](QString) { return std::optional<LiInfo>(); };
    auto app = startApp();
    auto* flow = qobject_cast<AddServiceFlow*>(app->addServiceObject());
    ASSERT_NE(flow, nullptr);
    flow->setAddress(c.address);
    flow->setUsername(c.username);
    flow->setPassword(c.password);
    // awaitTask runs the submit to its end before the step is read.
    awaitTask(flow->submitAndWait());
    EXPECT_EQ(flow->step(), c.expectedStep);
    if (!c.expectedErrorKey) {
        EXPECT_EQ(flow->errorText(), "");
    } else if (QString(c.expectedErrorKey) == "*") {
        EXPECT_EQ(flow->errorText(), app->controller()->lastError().value_or("(none)"));
        EXPECT_FALSE(flow->errorText().isEmpty());
    } else {
        EXPECT_EQ(flow->errorText(), zh(c.expectedErrorKey));
    }
}

// Spaces around the address and username still reach done, while a field made only of spaces, or
// an empty password, is a field error. NoNetwork gives the network error, a missing descriptor
// gives the not-found error, and a refused login shows the backend's message.
INSTANTIATE_TEST_SUITE_P(
    Wizard, SubmitTest,
    ::testing::Values(
        SubmitCase{"AllFilled", " svc.example ", " alice ", "pw", ProbeResult::Reachable, true, "done", nullptr},
        SubmitCase{"BlankAddress", "   ", "alice", "pw", ProbeResult::Reachable, true, "error", "err_field_empty"},
        SubmitCase{"BlankUser", "svc.example", " ", "pw", ProbeResult::Reachable, true, "error", "err_field_empty"},
        SubmitCase{"EmptyPassword", "svc.example", "alice", "", ProbeResult::Reachable, true, "error",
                   "err_field_empty"},
        // Spaces are a password: it goes to the backend, which refuses it.
        SubmitCase{"SpacesPassword", "svc.example", "alice", "   ", ProbeResult::Reachable, true, "error", "*"},
        SubmitCase{"Offline", "svc.example", "alice", "pw", ProbeResult::NoNetwork, true, "error",
                   "err_network_unavailable"},
        SubmitCase{"UnknownService", "svc.example", "alice", "pw", ProbeResult::Reachable, false, "error",
                   "err_service_not_found"},
        SubmitCase{"WrongPassword", "svc.example", "alice", "nope", ProbeResult::Reachable, true, "error", "*"}),
    [](const auto& info) { return std::string(info.param.name); });

// The done step is shown before finished is emitted. The screen turns to main only after finished,
// which the test waits for.
TEST_F(ShellTest, AfterSignInTheWizardLingersOnDoneThenFinishes) {
    seenTutorial();
    auto app = startApp();
    auto* flow = qobject_cast<AddServiceFlow*>(app->addServiceObject());
    ASSERT_NE(flow, nullptr);
    QSignalSpy finished(flow, &AddServiceFlow::finished);
    flow->setAddress("svc.example");
    flow->setUsername("alice");
    flow->setPassword("pw");
    awaitTask(flow->submitAndWait());
    EXPECT_EQ(flow->step(), "done");
    EXPECT_EQ(finished.size(), 0) << "the done step shows first";
    EXPECT_EQ(app->screen(), "wizard") << "signed in, yet the wizard stays for its done step";
    EXPECT_TRUE(runUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(app->screen(), "main");
}

// Adding a further service with a wrong password leaves the flow in error while the earlier
// session stays. backToForm clears the error and keeps every typed field.
TEST_F(ShellTest, AWrongPasswordForAFurtherServiceKeepsTheSessionAndBackKeepsTheFields) {
    seenTutorial();
    auto app = startApp();
    signIn(*app);
    app->requestAddService();
    auto* flow = qobject_cast<AddServiceFlow*>(app->addServiceObject());
    ASSERT_NE(flow, nullptr);
    flow->setAddress("two.example");
    flow->setUsername("bob");
    flow->setPassword("nope");
    awaitTask(flow->submitAndWait());
    EXPECT_EQ(flow->step(), "error");
    EXPECT_TRUE(app->controller()->loggedIn());
    EXPECT_EQ(app->controller()->liInfo()->liUrl, "svc.example") << "the earlier session stays";
    flow->backToForm();
    EXPECT_EQ(flow->step(), "inputForm");
    EXPECT_EQ(flow->errorText(), "");
    EXPECT_EQ(flow->address(), "two.example");
    EXPECT_EQ(flow->password(), "nope");
}

// A pending address fills the empty wizard fields from the saved service for that address with the
// newest last-used time. Entries without a time lose, and other addresses are ignored.
TEST_F(ShellTest, APendingAddressIsCompletedFromTheNewestMatchingService) {
    seenTutorial();
    const QDateTime day(QDate(2026, 12, 1), QTime(10, 0));
    const QJsonArray saved{
        ServiceEntry{"never", "svc.example", "nobody", "", std::nullopt, false}.toJson(),
        ServiceEntry{"old", "svc.example", "olduser", "", day, false}.toJson(),
        ServiceEntry{"new", "svc.example", "newuser", "", day.addDays(3), false}.toJson(),
        ServiceEntry{"other", "other.example", "x", "", day.addDays(9), false}.toJson()};
    prefs.setText("saved_services", QJsonDocument(saved).toJson());
    // Only "new" has a stored password, so seeing "saved-pw" proves that entry was picked.
    secure.items.insert("svc_pwd_new", "saved-pw");
    auto app = startApp();
    auto* flow = qobject_cast<AddServiceFlow*>(app->addServiceObject());
    ASSERT_NE(flow, nullptr);
    flow->setUsername("typed");
    app->controller()->setPendingLiUrl("svc.example");
    ASSERT_TRUE(runUntil([&] { return flow->password() == "saved-pw"; }));
    EXPECT_EQ(flow->address(), "svc.example");
    EXPECT_EQ(flow->username(), "typed") << "typed text is never overwritten";

    // Once an address has been typed, a later pending address does not replace it.
    flow->setAddress("mine.example");
    app->controller()->setPendingLiUrl("other.example");
    runFor(20ms);
    EXPECT_EQ(flow->address(), "mine.example");
}

// ---- web pages

TEST(WebPageRulesTest, HeightsAreClampedAndTitlesFallBack) {
    struct Case {
        const char* answer;
        double expected;
    };
    // Heights are clamped to 100–2000. A quoted number is accepted, so "640" gives 640 and
    // "2000.0" gives 2000. Empty, null, negative, non-numeric and infinite answers give the
    // fallback of 320.
    for (const auto& c : {Case{"\"640\"", 640}, Case{"50", 100}, Case{"5000", 2000}, Case{"100", 100},
                          Case{"\"2000.0\"", 2000}, Case{"", 320}, Case{"null", 320}, Case{"-5", 320},
                          Case{"\"abc\"", 320}, Case{"inf", 320}}) {
        EXPECT_EQ(WebPageRules::contentHeight(c.answer, 320), c.expected) << c.answer;
    }
    // pageTitle takes the quoted text and keeps the old title when that text is empty.
    // browserTitle falls back to a fixed Chinese label only for an empty title.
    EXPECT_EQ(WebPageRules::pageTitle("\"Docs\"", "old"), "Docs");
    EXPECT_EQ(WebPageRules::pageTitle("\"\"", "old"), "old");
    EXPECT_EQ(WebPageRules::browserTitle(""), "浏览器");
    EXPECT_EQ(WebPageRules::browserTitle("Docs"), "Docs");
}

}  // namespace
}  // namespace talvoren
