/*
 * Reads the app's settings from the process environment, falls back to build-time defaults, and
 * can widen TLS trust with an extra PEM file.
 */
#include "core/app_settings.h"

#include <QProcessEnvironment>
#include <QSslConfiguration>

#include "core/diagnostics.h"

namespace talvoren {

AppSettings AppSettings::fromEnvironment() {
    const auto env = QProcessEnvironment::systemEnvironment();
    // An unset variable yields the fallback; a variable set to an empty string yields empty.
    auto setting = [&env](const char* name, const char* fallback) {
        return env.value(QString::fromLatin1(name), QString::fromUtf8(fallback));
    };
    AppSettings settings;
    settings.apiBaseUrl = setting("TALVOREN_API_BASE_URL", TALVOREN_API_BASE_URL);
    settings.probeHost = setting("TALVOREN_PROBE_HOST", TALVOREN_PROBE_HOST);
    settings.website = setting("TALVOREN_WEBSITE", TALVOREN_WEBSITE);
    settings.contactEmail = setting("TALVOREN_CONTACT_EMAIL", TALVOREN_CONTACT_EMAIL);
    settings.exampleHost = setting("TALVOREN_EXAMPLE_HOST", TALVOREN_EXAMPLE_HOST);
    settings.daemonSocket = setting("TALVOREN_DAEMON_SOCKET", "/var/run/talvoren-vpn.sock");
    settings.extraCaFile = setting("TALVOREN_CA_FILE", "");
    // The platform word comes only from the build and cannot be overridden.
    settings.platformWord = QStringLiteral(TALVOREN_PLATFORM_WORD);
    return settings;
}

void AppSettings::applyExtraTrust() const {
    if (extraCaFile.isEmpty()) return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The default is replaced only when at least one certificate loads, so an unusable file leaves
    // the trust as it was.
    if (!config.addCaCertificates(extraCaFile, QSsl::Pem)) {
        diagnostic("app", QStringLiteral("TALVOREN_CA_FILE holds no certificate: ") + extraCaFile);
        return;
    }
    QSslConfiguration::setDefaultConfiguration(config);
}

}  // namespace talvoren
