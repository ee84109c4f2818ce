#include "ui_registration.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdio>
#include <unistd.h>

#include "core/diagnostics.h"
#include "core/widgets/web_page_rules.h"

namespace talvoren {

void prepareWebEngine() {
    // Chromium refuses to run its sandbox as root. The demo runs the app as root next to the
    // daemon, so there the sandbox is switched off, loudly.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fprintf(stderr, "talvoren-client: running as root, the web view's sandbox is off; "
                             "run the app as a desktop user in normal use\n");
    }
    QtWebEngineQuick::initialize();
}

void applyLookAndFeel() {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    // The icon font may be installed only as a file; add it when the system does not know it.
    if (QFontDatabase::families().contains(QStringLiteral("Material Icons"))) return;
    for (const char* path : {"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
                             "/usr/local/share/fonts/MaterialIcons-Regular.ttf"}) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0) return;
    }
    diagnostic("app", QStringLiteral("the Material Icons font is missing: icons show as words"));
}

void setUpEngine(QQmlEngine& engine) {
    static bool registered = false;
    if (!registered) {
        registered = true;
        // Each engine gets its own instance and owns it.
        qmlRegisterSingletonType<WebPageRules>("TalvorenRules", 1, 0, "WebRules",
                                               [](QQmlEngine*, QJSEngine*) -> QObject* { return new WebPageRules; });
    }
    engine.addImportPath(QStringLiteral("qrc:/"));
}

}  // namespace talvoren
