/*
 * Provides a real WireGuard peer for tests. It creates a network namespace named from the pid,
 * moves one end of a veth pair into it, makes fresh keys with wg, and starts wireguard-go inside
 * the namespace. It then waits for the control socket and configures the interface. mustRun throws
 * on any failed command, so setUp halts at the first failing step; the constructor then runs
 * tearDown and rethrows. tearDown stops the server with TERM and then KILL, and deletes the
 * namespace, the link and the socket while ignoring errors.
 */
#include "support/wg_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// Also names the control socket under /var/run/wireguard that setUp waits for.
constexpr const char* kServerIface = "wgs0";

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool exitedWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        // A reaped child, or an error other than EINTR such as a pid that is no longer a child,
        // both count as gone, so callers never wait on a pid they cannot reap.
        if (reaped == pid || (reaped < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

std::string mustRun(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    // pclose returns the wait status, which is nonzero for a nonzero exit code or a death by
    // signal.
    const int status = ::pclose(pipe);
    if (status != 0) {
        throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
    }
    return output;
}

pid_t spawnWireGuardProgram(std::vector<std::string> args, const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The dup2 runs after the open, so standard error shares the log file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> env;
    // The copied strings own the storage that envp points into, so they must outlive the spawn
    // call.
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    env.emplace_back("WG_PROCESS_FOREGROUND=1");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number; on failure pid is forced to -1.
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string wireguardPids(const std::string& iface) {
    // The pattern ends at the name, so the shell running pgrep never matches itself.
    std::string output;
    FILE* pipe = ::popen(("pgrep -f 'wireguard-go -f " + iface + "$'").c_str(), "r");
    if (!pipe) return output;
    std::array<char, 256> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    ::pclose(pipe);
    // One pid per line; empty when none match.
    return trimmed(output);
}

WgPeerNamespace::WgPeerNamespace(const std::string& workDir) {
    // Pid modulo 100000 keeps interface names within the kernel's 15-character limit; pid 1234567
    // gives "34567", so the names are "wgc34567" and "wgs34567".
    const std::string id = std::to_string(::getpid() % 100000);
    name_ = "talvoren-wgpeer-" + id;
    vethHere_ = "wgc" + id;
    try {
        setUp(workDir);
    } catch (...) {
        // tearDown tolerates whatever part of setUp was done.
        tearDown();
        throw;
    }
}

WgPeerNamespace::~WgPeerNamespace() {
    tearDown();
}

std::string WgPeerNamespace::inPeer(const std::string& command) const {
    return mustRun("ip netns exec " + name_ + " " + command);
}

void WgPeerNamespace::setUp(const std::string& workDir) {
    // Swapping the "wgc" prefix for "wgs" gives both ends the same id.
    const std::string vethThere = "wgs" + vethHere_.substr(3);
    mustRun("ip netns add " + name_);
    mustRun("ip link add " + vethHere_ + " type veth peer name " + vethThere + " netns " + name_);
    mustRun("ip addr add " + std::string(kClientVethIp) + "/24 dev " + vethHere_);
    mustRun("ip link set " + vethHere_ + " up");
    mustRun("ip -n " + name_ + " link set lo up");
    mustRun("ip -n " + name_ + " addr add " + kServerIp + "/24 dev " + vethThere);
    mustRun("ip -n " + name_ + " link set " + vethThere + " up");

    const std::string serverKeyFile = workDir + "/server.key";
    // The umask is set in the same shell, so the key file is created readable only by its owner.
    mustRun("umask 077; wg genkey > " + serverKeyFile);
    serverPublicKey_ = trimmed(mustRun("wg pubkey < " + serverKeyFile));
    clientPrivateKey_ = trimmed(mustRun("wg genkey"));
    clientPublicKey_ = trimmed(mustRun("echo '" + clientPrivateKey_ + "' | wg pubkey"));

    // `ip netns exec` and setpriv exec the next program, so the pid is wireguard-go's own; the
    // death signal ends it even when the test process crashes before its destructor runs.
    const std::string logPath = workDir + "/wgs0.log";
    serverPid_ = spawnWireGuardProgram({"ip", "netns", "exec", name_, "setpriv", "--pdeathsig", "KILL",
                                        "wireguard-go", "-f", kServerIface},
                                       logPath);
    if (serverPid_ < 0) {
        throw std::runtime_error("cannot launch the server's wireguard-go");
    }

    const std::string socketPath = std::string("/var/run/wireguard/") + kServerIface + ".sock";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The socket's appearance signals that wireguard-go is ready; kill with signal 0 detects an
    // early exit instead of waiting the full 5 s.
    while (!std::filesystem::exists(socketPath)) {
        if (std::chrono::steady_clock::now() >= deadline || ::kill(serverPid_, 0) != 0) {
            throw std::runtime_error("the server's wireguard-go made no socket; see " + logPath);
        }
        std::this_thread::sleep_for(10ms);
    }
    // wg set needs the control socket, hence the wait above.
    inPeer("wg set " + std::string(kServerIface) + " private-key " + serverKeyFile +
           " listen-port 51820 peer " + clientPublicKey_ + " allowed-ips " + kClientTunnelIp +
           "/32");
    mustRun("ip -n " + name_ + " addr add " + kServerTunnelIp + "/24 dev " + kServerIface);
    mustRun("ip -n " + name_ + " link set " + kServerIface + " mtu 1420 up");
}

void WgPeerNamespace::tearDown() noexcept {
    if (serverPid_ > 0) {
        ::kill(serverPid_, SIGTERM);
        if (!exitedWithin(serverPid_, 2000ms)) {
            ::kill(serverPid_, SIGKILL);
            exitedWithin(serverPid_, 2000ms);
        }
        // Reset so a second tearDown sends no signal to a reused pid.
        serverPid_ = -1;
    }
    // Deleting the namespace takes the veth pair with it; the rest covers a half-made set-up.
    std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());
    std::system(("ip link del " + vethHere_ + " 2>/dev/null").c_str());
    std::error_code ignored;
    // Removing the socket keeps a later set-up's wait from finding a stale one.
    std::filesystem::remove(std::string("/var/run/wireguard/") + kServerIface + ".sock", ignored);
}

}  // namespace testsupport
