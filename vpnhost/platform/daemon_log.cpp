/*
 * Writes each transcript line to standard error, or hands it to a test sink when one is set; one
 * mutex guards the sink.
 */
#include "platform/daemon_log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace vpnhost {

namespace {

std::mutex sinkMutex;
LogSink testSink;

// Loops because write may take only part of the text; it retries on EINTR and gives up silently on
// any other error or a zero-byte write.
void writeAllToStderr(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void logLine(std::string_view line) {
    {
        std::lock_guard lock(sinkMutex);
        // The sink runs with the lock held, so a sink that calls logLine would deadlock.
        if (testSink) {
            testSink(line);
            return;
        }
    }
    // The newline is appended first so line and terminator go out in one write.
    std::string text(line);
    text.push_back('\n');
    writeAllToStderr(text);
}

void setLogSinkForTesting(LogSink sink) {
    std::lock_guard lock(sinkMutex);
    testSink = std::move(sink);
}

}  // namespace vpnhost
