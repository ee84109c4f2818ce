#pragma once

#include <string>

namespace vpnhost {

// The few events that also belong in the system log (syslog on Linux, the unified log on
// macOS), tagged with the class that raised them.
class SystemLog {
public:
    static constexpr const char* kSubsystem = "com.ulvex.vpnclient.helper";

    explicit SystemLog(std::string category);
    void info(const std::string& message) const;
    void error(const std::string& message) const;
    const std::string& category() const { return category_; }

private:
    std::string category_;
    void* handle_ = nullptr;  // os_log_t on macOS
};

}  // namespace vpnhost
