// WgTunnel against a real wireguard-go server in a second namespace (run it through
// tests/support/in-netns.sh as root):
//  - start time: from start() to a configured interface, median of several runs;
//  - throughput: iperf3 TCP through the engine's tunnel against a tunnel made by hand with
//    wireguard-go and `wg set` over the same veth, rounds alternating, medians compared.
// The bare veth is measured as the anchor, since absolute figures drift on a shared machine.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engines/wg_tunnel.h"
#include "platform/daemon_log.h"
#include "support/wg_peer.h"
#include "tunnel/process_command_runner.h"
#include "tunnel/system_net.h"
#include "tunnel/system_net_linux.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::mustRun;
using testsupport::WgPeerNamespace;

// Nine start runs put the median at index 4; three throughput rounds put it at index 1.
constexpr int kStartRuns = 9;
constexpr int kThroughputRounds = 3;
constexpr int kIperfSeconds = 5;
constexpr const char* kManualIface = "wgm0";

// Takes a copy so the caller's order is kept; for an even count it returns the upper of the two
// middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A background program this bench starts and ends by its pid.
class Background {
public:
    // Throws when the program could not be spawned, so no Background exists without a pid.
    Background(std::vector<std::string> args, const std::string& logPath)
        : pid_(testsupport::spawnWireGuardProgram(args, logPath)) {
        if (pid_ < 0) throw std::runtime_error("cannot start " + args[0]);
    }
    // Asks with SIGTERM, polls up to 200 times at 10 ms, about 2 s, then sends SIGKILL and reaps
    // with a blocking wait.
    ~Background() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
};

// Polls every 5 ms and throws after 5 s.
void waitForFile(const std::string& path) {
    const auto deadline = Clock::now() + 5s;
    while (!std::filesystem::exists(path)) {
        if (Clock::now() > deadline) throw std::runtime_error("no " + path);
        std::this_thread::sleep_for(5ms);
    }
}

// Received TCP throughput in Mbit/s.
double iperf(const std::string& server) {
    auto report = nlohmann::json::parse(
        mustRun("iperf3 -c " + server + " -t " + std::to_string(kIperfSeconds) + " -J"));
    // bits_per_second from the JSON report divided by 1e6, so 940,000,000 becomes 940.
    return report["end"]["sum_received"]["bits_per_second"].get<double>() / 1e6;
}

}  // namespace

int main() {
    vpnhost::setLogSinkForTesting([](std::string_view) {});  // measure the work, not the log
    const char* inNetns = std::getenv("TALVOREN_IN_NETNS");
    // Refuses to run unless TALVOREN_IN_NETNS is 1, exiting with 2, since the runs below create
    // interfaces and routes.
    if (!inNetns || std::string(inNetns) != "1") {
        std::fprintf(stderr, "run through tests/support/in-netns.sh as root\n");
        return 2;
    }
    char pattern[] = "/tmp/talvoren-wgbench-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the directory's name.
    if (!::mkdtemp(pattern)) return 2;
    const std::string dir = pattern;

    auto runner = std::make_shared<vpnhost::ProcessCommandRunner>();
    vpnhost::SystemNet net(runner, std::make_unique<vpnhost::LinuxSystemNetBackend>(*runner));
    auto paths = vpnhost::WgTunnel::defaultPaths();
    // Only this wireguard-go binary is tried, and its log goes into the temporary directory
    // removed at the end.
    paths.programCandidates = {"/usr/bin/wireguard-go"};
    paths.logPath = dir + "/daemon.log";

    int result = 0;
    try {
        WgPeerNamespace peer(dir);
        vpnhost::ConnectParams params;
        params.serverPublicKey = peer.serverPublicKey();
        params.clientPrivateKey = peer.clientPrivateKey();
        params.clientIpAddress = WgPeerNamespace::kClientTunnelIp;
        const std::vector<std::string> routes = {"10.66.0.0/24"};

        std::vector<double> startMs;
        // A fresh tunnel each run; only start() is timed, and stop() comes after the measurement.
        for (int run = 0; run < kStartRuns; ++run) {
            auto tunnel = vpnhost::WgTunnel::create(net, paths);
            const auto t0 = Clock::now();
            tunnel->start(params, WgPeerNamespace::kServerIp, {}, routes);
            startMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            tunnel->stop();
        }
        std::printf("start: median %.1f ms over %d runs (min %.1f, max %.1f); target < 300 ms\n",
                    median(startMs), kStartRuns, *std::min_element(startMs.begin(), startMs.end()),
                    *std::max_element(startMs.begin(), startMs.end()));

        Background iperfServer({"ip", "netns", "exec", peer.name(), "iperf3", "-s"},
                               dir + "/iperf3.log");
        // Gives the iperf3 server time to listen before the first client connects.
        std::this_thread::sleep_for(300ms);
        // The anchor: straight to the peer over the veth, with no tunnel in between.
        const double veth = iperf(WgPeerNamespace::kServerIp);

        const std::string keyFile = dir + "/client.key";
        // umask 077 makes the key file readable by its owner only; wg set reads the private key
        // from it.
        mustRun("umask 077; echo '" + peer.clientPrivateKey() + "' > " + keyFile);
        std::vector<double> engine, manual;
        // Engine and by-hand tunnels alternate within each round, so drift on the machine affects
        // both alike.
        for (int round = 0; round < kThroughputRounds; ++round) {
            {
                // Each tunnel lives in its own block, so it is stopped, or its wireguard-go ended
                // by Background's destructor, before the other kind starts.
                auto tunnel = vpnhost::WgTunnel::create(net, paths);
                tunnel->start(params, WgPeerNamespace::kServerIp, {}, routes);
                mustRun("ip route add 10.66.0.0/24 dev " + tunnel->iface());
                engine.push_back(iperf(WgPeerNamespace::kServerTunnelIp));
                tunnel->stop();
            }
            {
                Background wg({"wireguard-go", "-f", kManualIface}, dir + "/wgm0.log");
                // wg set can only reach the daemon once its control socket exists.
                waitForFile(std::string("/var/run/wireguard/") + kManualIface + ".sock");
                mustRun(std::string("wg set ") + kManualIface + " private-key " + keyFile +
                        " peer " + peer.serverPublicKey() + " endpoint " +
                        WgPeerNamespace::kServerIp +
                        ":51820 allowed-ips 10.66.0.0/24 persistent-keepalive 25");
                mustRun(std::string("ip addr add 10.66.0.2/32 dev ") + kManualIface);
                mustRun(std::string("ip link set dev ") + kManualIface + " mtu 1420 up");
                mustRun(std::string("ip route add 10.66.0.0/24 dev ") + kManualIface);
                manual.push_back(iperf(WgPeerNamespace::kServerTunnelIp));
            }
        }
        const double engineMbit = median(engine), manualMbit = median(manual);
        std::printf(
            "iperf3 TCP, %d s x %d rounds, medians: bare veth %.0f Mbit/s; by-hand wg tunnel "
            "%.0f Mbit/s; engine tunnel %.0f Mbit/s\n",
            kIperfSeconds, kThroughputRounds, veth, manualMbit, engineMbit);
        // Below 0.95 for engine / by-hand misses the printed target; engine / veth shows the
        // tunnel's cost against the bare link.
        std::printf("engine / by-hand = %.3f (target >= 0.95); engine / veth = %.4f\n",
                    engineMbit / manualMbit, engineMbit / veth);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench failed: %s\n", error.what());
        // Any failure still falls through to removing the temporary directory.
        result = 1;
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of main.
    std::filesystem::remove_all(dir, ignored);
    return result;
}
