/*
 * Writes developer log lines as "[source] line" at info level, or hands them to a test sink when
 * one is set.
 */
#include "core/diagnostics.h"

#include <QDebug>
#include <mutex>

namespace talvoren {

namespace {
std::mutex sinkMutex;
DiagnosticSink testSink;
}  // namespace

void diagnostic(const QString& source, const QString& line) {
    {
        std::lock_guard lock(sinkMutex);
        // The lock covers only the sink check and call; printing happens after it is released.
        if (testSink) {
            testSink(source, line);
            return;
        }
    }
    qInfo().noquote() << QStringLiteral("[%1] %2").arg(source, line);
}

void setDiagnosticSinkForTesting(DiagnosticSink sink) {
    std::lock_guard lock(sinkMutex);
    testSink = std::move(sink);
}

}  // namespace talvoren
