#pragma once

#include <sys/types.h>

#include <string>
#include <vector>
#include <sys/types.h>

namespace testsupport {

// Runs a command line through the shell and returns its standard output; throws
// std::runtime_error when it fails. For set-ups that must not go on half done.
std::string mustRun(const std::string& command);

// Starts a program (found on PATH) with the caller's environment plus WG_PROCESS_FOREGROUND=1,
// standard input on /dev/null and both output streams appended to `logPath`; -1 on failure.
pid_t spawnWireGuardProgram(std::vector<std::string> args, const std::string& logPath);

// A real WireGuard server for the engine to talk to: wireguard-go ("wgs0", 10.66.0.1/24) in a
// network namespace of its own, joined to the caller's namespace by a veth pair (10.77.0.2
// here, 10.77.0.1 there). Its one peer is the client key made here, allowed 10.66.0.2/32.
// Run it only inside tests/support/in-netns.sh: wireguard-go's sockets live under /var/run.
// Everything it made is gone when the object is, also when the test failed half-way.
class WgPeerNamespace {
public:
    static constexpr const char* kServerIp = "10.77.0.1";
    static constexpr const char* kClientVethIp = "10.77.0.2";
    static constexpr const char* kServerTunnelIp = "10.66.0.1";
    static constexpr const char* kClientTunnelIp = "10.66.0.2";

    // `workDir` receives the key files and the server's log.
    explicit WgPeerNamespace(const std::string& workDir);
    ~WgPeerNamespace();
    WgPeerNamespace(const WgPeerNamespace&) = delete;
    WgPeerNamespace& operator=(const WgPeerNamespace&) = delete;

    const std::string& name() const { return name_; }
    const std::string& serverPublicKey() const { return serverPublicKey_; }
    const std::string& clientPrivateKey() const { return clientPrivateKey_; }
    const std::string& clientPublicKey() const { return clientPublicKey_; }

    // Runs a command line inside the server's namespace.
    std::string inPeer(const std::string& command) const;

private:
    void setUp(const std::string& workDir);
    void tearDown() noexcept;

    std::string name_;
    std::string vethHere_;
    std::string serverPublicKey_;
    std::string clientPrivateKey_;
    std::string clientPublicKey_;
    pid_t serverPid_ = -1;
};

// wireguard-go processes running with exactly this interface name, by pid.
std::string wireguardPids(const std::string& iface);

}  // namespace testsupport
