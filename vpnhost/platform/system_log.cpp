/*
 * On Apple builds, sends info and error messages to the unified log under the class's subsystem
 * and the instance's category. Elsewhere they go to syslog with the category written in front of
 * each message.
 */
#include "platform/system_log.h"

#if defined(__APPLE__)
#include <os/log.h>
#else
#include <syslog.h>

#include <mutex>
#endif

namespace vpnhost {

#if defined(__APPLE__)

SystemLog::SystemLog(std::string category)
    : category_(std::move(category)), handle_(os_log_create(kSubsystem, category_.c_str())) {}

void SystemLog::info(const std::string& message) const {
    // %{public}s keeps the message readable in the log instead of redacted.
    os_log_info(static_cast<os_log_t>(handle_), "%{public}s", message.c_str());
}

void SystemLog::error(const std::string& message) const {
    os_log_error(static_cast<os_log_t>(handle_), "%{public}s", message.c_str());
}

#else

namespace {
void openSyslogOnce() {
    static std::once_flag once;
    // openlog runs once per process however many SystemLog objects are built, tagging lines with
    // the program name and pid under the daemon facility.
    std::call_once(once, [] { openlog("talvoren-vpnhost", LOG_PID, LOG_DAEMON); });
}
}  // namespace

SystemLog::SystemLog(std::string category) : category_(std::move(category)) { openSyslogOnce(); }

// The category leads the message so `journalctl -t talvoren-vpnhost` can be filtered by class.
void SystemLog::info(const std::string& message) const {
    // The message goes in as an argument to "%s", so any percent sign in it is not read as a
    // format.
    syslog(LOG_INFO, "%s %s", category_.c_str(), message.c_str());
}

void SystemLog::error(const std::string& message) const {
    syslog(LOG_ERR, "%s %s", category_.c_str(), message.c_str());
}

#endif

}  // namespace vpnhost
