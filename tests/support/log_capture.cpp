/*
 * For the object's lifetime, installs a log sink that appends each daemon line to a vector under a
 * mutex. lines, contains and waitFor all read that same vector, and waitFor polls it every 5 ms
 * until its deadline.
 */
#include "support/log_capture.h"

#include <thread>

#include "platform/daemon_log.h"

namespace testsupport {

LogCapture::LogCapture() {
    vpnhost::setLogSinkForTesting([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

// The sink lambda captures this, so it must be removed before the object goes.
LogCapture::~LogCapture() { vpnhost::setLogSinkForTesting(nullptr); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const std::string& part) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

bool LogCapture::waitFor(const std::string& part, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (contains(part)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline means a zero timeout still looks once.
    return contains(part);
}

}  // namespace testsupport
