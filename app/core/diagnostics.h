#pragma once

#include <QString>
#include <functional>

namespace talvoren {

// The app's developer log: one line per notable event, led by its source ("AppController",
// "PlatformVpnService", "HttpBackendRepository", "Heartbeat"). Never given a key or password.
void diagnostic(const QString& source, const QString& line);

// Tests read the log instead of standard error; an empty sink restores it.
using DiagnosticSink = std::function<void(const QString& source, const QString& line)>;
void setDiagnosticSinkForTesting(DiagnosticSink sink);

}  // namespace talvoren
