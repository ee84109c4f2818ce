#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/connect_params.h"
#include "daemon/daemon_paths.h"
#include "engines/wg_tunnel_text.h"
#include "platform/system_log.h"

namespace vpnhost {

class SystemNet;

// A WireGuard tunnel with no WireGuard code of its own: it runs wireguard-go as its child, waits
// for the child's configuration socket, configures the peer over UAPI and gives the interface
// its address and MTU. The daemon is the child's parent and reaps it on a watcher thread, which
// reports an exit the tunnel did not cause through onDead.
class WgTunnel : public std::enable_shared_from_this<WgTunnel> {
public:
    // Defaults are the real locations; tests point them at fake programs and temporary dirs.
    struct Paths {
        // The first executable file wins.
        std::vector<std::string> programCandidates;
        std::string socketDir = "/var/run/wireguard";
        std::string logPath = paths::kDaemonLog;
        // Per attempt, polled every 0.1 s.
        double readinessSeconds = 5.0;
    };

    static constexpr const char* kDeadReason = "WIREGUARD_PROCESS_EXIT";
    static constexpr int kMtu = 1420;

    static std::shared_ptr<WgTunnel> create(SystemNet& net, Paths paths = defaultPaths());
    static Paths defaultPaths();

    // Ends a child that is still running, like stop().
    ~WgTunnel();
    WgTunnel(const WgTunnel&) = delete;
    WgTunnel& operator=(const WgTunnel&) = delete;

    // Called at most once, on the watcher thread; it must not wait for the thread calling stop.
    void setOnDead(std::function<void(const std::string& reason)> onDead);

    // Blocks until the tunnel is configured or has failed. Throws EngineError("WG", 1..7);
    // failures to create the socket directory or to launch the program come as
    // std::system_error with their own text. After a failure a child may still run until stop.
    void start(const ConnectParams& params, const std::string& serverIp,
               const std::vector<std::string>& dns, const std::vector<std::string>& routes);
    // Ends the child (SIGTERM, then SIGKILL after 1.5 s) and removes its socket file. onDead is
    // never called once stop has returned. Safe from any thread, also while start runs.
    void stop() noexcept;

    std::string iface() const;
    std::string tunnelIp() const;
    // Asked from the child on every call with a short time-out; 0 when it cannot answer.
    int64_t txBytes();
    int64_t rxBytes();

    static std::vector<std::string> allowedIPs(const std::vector<std::string>& routes,
                                               const std::vector<std::string>& dns);
    // One UAPI set request with the keys and endpoint of the last start; throws EngineError.
    void applyUAPI(const std::vector<std::string>& allowedIPs);

private:
    struct Child;
    enum class Readiness { Ready, NotReady, Stopped };

    WgTunnel(SystemNet& net, Paths paths);

    std::optional<std::string> findProgram() const;
    std::string allocateUtunName(const std::vector<std::string>& alreadyTried);
    std::string socketPathFor(const std::string& name) const;
    std::shared_ptr<Child> launch(const std::string& program, const std::string& name);
    std::shared_ptr<Child> launchUntilReady(const std::string& program);
    Readiness waitReady(Child& child, const std::string& socketPath);
    std::shared_ptr<Child> takeIfCurrent(const std::shared_ptr<Child>& child);
    std::optional<wg_text::TransferCounters> readCounters();

    static void watch(std::weak_ptr<WgTunnel> weak, std::shared_ptr<Child> child);
    static void forceStopProcess(Child& child);

    SystemNet& net_;
    const Paths paths_;
    SystemLog log_{"wg"};

    // Shared with the watcher threads and stop(), which may run while start blocks.
    mutable std::mutex mutex_;
    std::shared_ptr<Child> process_;
    // The current child passed readiness: from here on its exit is reported, and its socket
    // can be asked for counters. Before that, an exit is the start sequence's business.
    bool childReady_ = false;
    bool stopping_ = false;
    std::string tunnelIp_ = "10.0.0.2";
    std::string iface_;
    std::string uapiPath_;
    std::string privateKey_;
    std::string serverPublicKey_;
    std::string endpoint_;
    std::function<void(const std::string&)> onDead_;
};

}  // namespace vpnhost
