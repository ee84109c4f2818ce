#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "daemon/control_framing.h"

namespace vpnhost::control {

// A blocking client of the control socket: one request, one reply, in order, on one connection.
class ControlClient {
public:
    ControlClient() = default;
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Connects; on failure returns the system's error text.
    std::optional<std::string> connect(const std::string& socketPath);

    // Sends one request and waits for its reply (which may be empty when the daemon gave up).
    // None when the connection failed or closed before a whole reply arrived.
    std::optional<std::string> request(const std::string& body,
                                       std::chrono::seconds timeout = std::chrono::seconds(130));

    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::optional<FrameReader> reader_;
    std::chrono::seconds receiveTimeout_{0};
};

}  // namespace vpnhost::control
