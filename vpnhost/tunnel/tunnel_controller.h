#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "daemon/connect_params.h"
#include "platform/serial_queue.h"
#include "platform/system_log.h"

namespace vpnhost {

// The daemon's single owner of the tunnel. Every change of tunnel state runs on one serial
// queue, "vpn.tunnel"; members whose names end in Locked run only there. Status, statistics and
// the last error are read from other threads under a short lock and never wait for the queue.
class TunnelController : public std::enable_shared_from_this<TunnelController> {
public:
    using Completion = std::function<void(std::optional<std::string> error)>;

    static constexpr auto kDisconnectWait = std::chrono::seconds(3);

    static std::shared_ptr<TunnelController> create();
    ~TunnelController();

    nlohmann::json statusDict() const;
    nlohmann::json statsDict() const;
    std::optional<std::string> lastError() const;
    std::string status() const;

    // Returns at once; `completion` runs exactly once on the tunnel queue.
    void connect(const ConnectParams& params, Completion completion);
    // Blocks for at most about three seconds plus a forced clean-up.
    void disconnect();
    void applyNetworkConfig(std::vector<std::string> dns, std::vector<std::string> routes,
                            int64_t mtu);
    void applyDefaultRoute();

    // Lets tests occupy the tunnel queue the way a long connect does.
    SerialQueue& queueForTesting() { return queue_; }

private:
    TunnelController();

    void disconnectLocked();
    void fail(const std::string& message);
    void forceCleanupFromCaller();

    void setStatus(const std::string& status);
    void setLastError(std::optional<std::string> error);

    SystemLog log_{"tunnel"};
    SerialQueue queue_{"vpn.tunnel"};

    // Fields read outside the tunnel queue.
    mutable std::mutex fieldsMutex_;
    std::optional<std::string> lastError_;
    std::string status_ = "disconnected";
    std::string proto_;
    std::string iface_;
};

}  // namespace vpnhost
