#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Collects the daemon's transcript lines for the lifetime of the object.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    std::vector<std::string> lines() const;
    bool contains(const std::string& part) const;
    // Waits until a line containing `part` was written.
    bool waitFor(const std::string& part,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace testsupport
