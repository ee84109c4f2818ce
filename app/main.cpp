/*
 * Starts the client: the web engine is set up before the application object exists, any deep links
 * are handed to an instance already running (and this process then exits), and otherwise this
 * process listens for links from later starts. It then reads settings from the environment, builds
 * the shared dependencies and the VpnApp shell, whose controller factory and disposer capture
 * those locals by reference. The main QML page is loaded with the shell as its initial property,
 * the shell is started only once the page exists, and the event loop runs until the shell asks to
 * quit.
 */
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

#include "app.h"
#include "core/app_settings.h"
#include "core/diagnostics.h"
#include "core/i18n/app_strings.h"
#include "core/services/deep_links.h"
#include "core/state/app_controller.h"
#include "ui_registration.h"

using namespace talvoren;


int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Runs before the QGuiApplication is constructed, since the web engine must be initialised and
    // its sandbox setting decided first.
    prepareWebEngine();
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("talvoren-client"));
    QGuiApplication::setOrganizationName(QStringLiteral("Talvoren"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Talvoren"));
    QGuiApplication::setDesktopFileName(QStringLiteral("talvoren-client"));

    // One app per user: a second start hands its links to the first and ends.
    const QStringList links = DeepLinkSource::linksIn(QGuiApplication::arguments());
    const QString serverName = DeepLinkSource::serverNameForUser();
    // On success the links reached the first instance, so this process exits with 0 without
    // creating a window.
    if (DeepLinkSource::forwardToRunningInstance(serverName, links)) {
        std::fprintf(stderr, "talvoren-client: already running; %lld link(s) handed over\n",
                     static_cast<long long>(links.size()));
        return 0;
    }
    DeepLinkSource linkSource;
    // A failed listen is only logged: the app still runs but cannot receive links from later
    // starts.
    if (!linkSource.listen(serverName)) diagnostic("app", QStringLiteral("single-instance socket unavailable"));
    // Only the first command-line link becomes the initial one, while the forwarding above would
    // have sent them all.
    if (!links.isEmpty()) linkSource.setInitialLink(QUrl(links.first()));

    applyLookAndFeel();

    const AppSettings settings = AppSettings::fromEnvironment();
    AppStrings::setSettings(settings);
    settings.applyExtraTrust();
    auto dependencies = AppDependencies::build(settings);

    // The lambdas capture settings and dependencies by reference; both are declared before the
    // shell, so they are destroyed after it.
    VpnApp shell({
        .preferences = *dependencies->preferences,
        .makeController =
            [&] {
                return std::make_unique<AppController>(AppController::Dependencies{
                    .repository = *dependencies->repository,
                    .vpnService = *dependencies->vpnService,
                    .preferences = *dependencies->preferences,
                    .secureStore = *dependencies->secureStore,
                    .probeHost = settings.probeHost,
                    .platformWord = settings.platformWord,
                });
            },
        .disposeDependencies = [&] { dependencies->dispose(); },
        .website = settings.website,
        .links = &linkSource,
        .openExternally = {},
    });

    QQmlApplicationEngine engine;
    setUpEngine(engine);
    // Set before load so Main.qml already has the shell when its root object is created.
    engine.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue<QObject*>(&shell)}});
    // Queued so the quit runs from the event loop, after the handler that emitted quitRequested
    // has returned.
    QObject::connect(&shell, &VpnApp::quitRequested, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Talvoren/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;

    if (qEnvironmentVariableIsSet("TALVOREN_TRACE_STARTUP")) {
        if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first())) {
            // Frames are reported from the render thread; a single-shot connection keeps it to
            // one report and leaves nothing on the frame path afterwards.
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [&sinceStart] {
                    std::fprintf(stderr, "talvoren-client: first frame after %lld ms\n",
                                 static_cast<long long>(sinceStart.elapsed()));
                },
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
    }
    shell.start();
    return QGuiApplication::exec();
}
