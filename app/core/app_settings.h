#pragma once

#include <QString>

namespace talvoren {

// The app's settings: build-time defaults, each overridable by an environment variable of the
// same name, so the demo and the tests can point the app at local services.
struct AppSettings {
    QString apiBaseUrl;       // TALVOREN_API_BASE_URL
    QString probeHost;        // TALVOREN_PROBE_HOST
    QString website;          // TALVOREN_WEBSITE
    QString contactEmail;     // TALVOREN_CONTACT_EMAIL
    QString exampleHost;      // TALVOREN_EXAMPLE_HOST: the service address shown as an example
    QString daemonSocket;     // TALVOREN_DAEMON_SOCKET
    QString extraCaFile;      // TALVOREN_CA_FILE: PEM certificates trusted besides the system's
                              // (gateways and backends with a private CA); empty: none
    QString platformWord;     // "linux" or "macos": the build platform, sent to the backend

    static AppSettings fromEnvironment();

    // Adds `extraCaFile` to every TLS connection the app makes from now on; a file without a
    // certificate is reported, not silently ignored.
    void applyExtraTrust() const;
};

}  // namespace talvoren
