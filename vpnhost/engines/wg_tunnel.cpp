#include "engines/wg_tunnel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engines/engine_error.h"
#include "platform/daemon_log.h"
#include "platform/executable_path.h"
#include "platform/thread_name.h"
#include "tunnel/net_text.h"
#include "tunnel/system_net.h"

extern char** environ;

namespace vpnhost {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFirstUnit = 80;
constexpr int kLastUnit = 119;
constexpr int kAttempts = 3;
constexpr double kCommandTimeout = 1.5;
constexpr auto kReadinessPoll = 100ms;
constexpr auto kTermGrace = 1500ms;
constexpr auto kSetTimeout = 5s;
constexpr auto kCounterTimeout = 500ms;
// wireguard-go answers a set with "errno=N" and a blank line; nothing longer is meaningful.
constexpr size_t kSetAnswerLimit = 256;
constexpr size_t kGetAnswerLimit = 64 * 1024;
constexpr size_t kMaxSplitRoutes = 128;
constexpr int64_t kDefaultPort = 51820;
constexpr const char* kDefaultTunnelIp = "10.0.0.2";
constexpr const char* kForegroundVariable = "WG_PROCESS_FOREGROUND";

[[noreturn]] void fail(int code, const std::string& message) {
    throw EngineError("WG", code, message);
}

void removeFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Like ProcessCommandRunner: an exit code, or 128 + the signal that ended the program.
int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Close-on-exec, so the programs other threads start never inherit a configuration socket.
int unixStreamSocket() {
#if defined(SOCK_CLOEXEC)
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#endif
}

sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    SystemNet::setUnixPath(address, path);
    return address;
}

void setTimeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#if defined(SO_NOSIGPIPE)
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

// Whoever may write to the socket may reconfigure the tunnel, so only its owner may. The mode
// is changed only when it has to be: wireguard-go makes the socket owner-only already, and on
// Linux it watches the socket with inotify and shuts the device down at any attribute change.
void restrictToOwner(const std::string& socketPath) {
    struct stat info {};
    if (::stat(socketPath.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        ::chmod(socketPath.c_str(), 0600);
    }
}

// A child killed with SIGKILL leaves its socket file behind, and that file refuses every
// connection; only a socket that accepts one belongs to a live child.
bool acceptsConnections(const std::string& path) {
    if (::access(path.c_str(), F_OK) != 0) return false;
    UniqueFd fd(unixStreamSocket());
    if (fd.get() < 0) return false;
    sockaddr_un address = unixAddress(path);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// One UAPI operation on its own connection: the whole request goes out (short writes are
// continued), and the answer is read up to the blank line that ends it, the close of the
// connection, the time-out or `answerLimit` bytes. Failures come in the terms of the error table.
std::string uapiExchange(const std::string& path, const std::string& request,
                         std::chrono::milliseconds timeout, size_t answerLimit) {
    UniqueFd fd(unixStreamSocket());
    if (fd.get() < 0) fail(5, "uapi socket");
    setTimeouts(fd.get(), timeout);
    sockaddr_un address = unixAddress(path);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail(6, "uapi connect failed errno=" + std::to_string(errno));
    }
#if defined(MSG_NOSIGNAL)
    constexpr int kSendFlags = MSG_NOSIGNAL;
#else
    constexpr int kSendFlags = 0;
#endif
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, kSendFlags);
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) fail(6, "uapi write failed errno=" + std::to_string(errno));
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    while (answer.size() < answerLimit && answer.find("\n\n") == std::string::npos) {
        const size_t room = std::min(sizeof buffer, answerLimit - answer.size());
        ssize_t n = ::recv(fd.get(), buffer, room, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
}

// The daemon's own environment, plus the switch that keeps wireguard-go from printing its
// warning box about the kernel module into the daemon log.
std::vector<std::string> childEnvironment() {
    const std::string prefix = std::string(kForegroundVariable) + "=";
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!net_text::startsWith(*entry, prefix)) entries.emplace_back(*entry);
    }
    entries.push_back(prefix + "1");
    return entries;
}

}  // namespace

// A launched wireguard-go. `exited` and the reaping happen under `mutex`, so a signal sent
// under it can never reach another process that was given the same pid.
struct WgTunnel::Child {
    pid_t pid = -1;
    std::string iface;
    std::mutex mutex;
    std::condition_variable exitedChanged;
    bool exited = false;
    std::thread watcher;  // joined by whoever ends the child

    // The watcher holds the last reference when nobody ended the child through the tunnel.
    ~Child() {
        if (watcher.joinable()) watcher.detach();
    }
    void joinWatcher() {
        if (!watcher.joinable()) return;
        // The last owner of the tunnel may let go of it inside the watcher's own report.
        if (watcher.get_id() == std::this_thread::get_id()) {
            watcher.detach();
        } else {
            watcher.join();
        }
    }
};

WgTunnel::WgTunnel(SystemNet& net, Paths paths) : net_(net), paths_(std::move(paths)) {}

WgTunnel::~WgTunnel() {
    stop();
}

std::shared_ptr<WgTunnel> WgTunnel::create(SystemNet& net, Paths paths) {
    return std::shared_ptr<WgTunnel>(new WgTunnel(net, std::move(paths)));
}

WgTunnel::Paths WgTunnel::defaultPaths() {
    Paths result;
    result.programCandidates = {std::string(paths::kInstallDir) + "/wireguard-go",
                                "/usr/bin/wireguard-go"};
    const std::string self = currentExecutablePath("");
    if (!self.empty()) {
        result.programCandidates.push_back(std::filesystem::path(self).parent_path().string() +
                                           "/wireguard-go");
    }
    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
    if (!error) result.programCandidates.push_back(cwd.string() + "/wireguard-go");
    return result;
}

void WgTunnel::setOnDead(std::function<void(const std::string& reason)> onDead) {
    std::lock_guard lock(mutex_);
    onDead_ = std::move(onDead);
}

std::string WgTunnel::iface() const {
    std::lock_guard lock(mutex_);
    return iface_;
}

std::string WgTunnel::tunnelIp() const {
    std::lock_guard lock(mutex_);
    return tunnelIp_;
}

std::vector<std::string> WgTunnel::allowedIPs(const std::vector<std::string>& routes,
                                              const std::vector<std::string>& dns) {
    const bool fullTunnel = routes.empty() || routes.size() > kMaxSplitRoutes ||
                            std::find(routes.begin(), routes.end(), "0.0.0.0/0") != routes.end();
    if (fullTunnel) return {"0.0.0.0/0"};
    std::vector<std::string> ranges;
    for (const auto& route : routes) {
        ranges.push_back(route.find('/') == std::string::npos ? route + "/32" : route);
    }
    // The DNS servers must be reachable through the tunnel too; a host name cannot be a range.
    for (const auto& server : dns) {
        if (SystemNet::isDottedQuad(server)) ranges.push_back(server + "/32");
    }
    return ranges;
}

void WgTunnel::start(const ConnectParams& params, const std::string& serverIp,
                     const std::vector<std::string>& dns, const std::vector<std::string>& routes) {
    const std::string serverKey = params.serverPublicKey.value_or("");
    const std::string clientKey = params.clientPrivateKey.value_or("");
    if (serverIp.empty() || serverKey.empty() || clientKey.empty()) {
        fail(1, "WireGuard 需要 server / keys");
    }
    std::string address = params.clientIpAddress.value_or(kDefaultTunnelIp);
    address = address.substr(0, address.find('/'));
    const std::string endpoint =
        serverIp + ":" + std::to_string(params.port.value_or(kDefaultPort));
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        tunnelIp_ = address;
        privateKey_ = clientKey;
        serverPublicKey_ = serverKey;
        endpoint_ = endpoint;
    }

    const auto program = findProgram();
    if (!program) fail(2, "缺少 wireguard-go，请重新安装 helper");
    logLine("wg: using " + *program + " endpoint=" + endpoint);

    std::error_code error;
    std::filesystem::create_directories(paths_.socketDir, error);
    if (error) throw std::system_error(error, "create " + paths_.socketDir);

    const auto child = launchUntilReady(*program);
    const std::string socketPath = socketPathFor(child->iface);
    restrictToOwner(socketPath);

    applyUAPI(allowedIPs(routes, dns));
    logLine("wg: UAPI configured");

    for (const auto& call : wg_text::configureCalls(child->iface, address, kMtu)) {
        net_.run(call.path, call.arguments, kCommandTimeout);
    }
    logLine("wg: started iface=" + child->iface + " ip=" + address);
    log_.info("WG started iface=" + child->iface + " endpoint=" + endpoint);
}

// Up to three attempts, each on a name no earlier attempt used: an abandoned child may still
// hold its interface while it exits.
std::shared_ptr<WgTunnel::Child> WgTunnel::launchUntilReady(const std::string& program) {
    std::vector<std::string> tried;
    std::string message;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = allocateUtunName(tried);
        tried.push_back(name);
        const std::string socketPath = socketPathFor(name);
        {
            std::lock_guard lock(mutex_);
            iface_ = name;
            uapiPath_ = socketPath;
        }
        removeFile(socketPath);
        logLine("wg: attempt " + std::to_string(attempt) + " iface=" + name);

        auto child = launch(program, name);
        bool stopped = false;
        {
            std::lock_guard lock(mutex_);
            stopped = stopping_;
            if (!stopped) {
                process_ = child;
                childReady_ = false;
            }
        }
        if (stopped) {
            forceStopProcess(*child);
            fail(3, "wireguard-go UAPI 未就绪");
        }

        switch (waitReady(*child, socketPath)) {
            case Readiness::Ready:
                return child;
            case Readiness::Stopped:
                // stop() has taken the child and ends it.
                fail(3, "wireguard-go UAPI 未就绪");
            case Readiness::NotReady:
                break;
        }
        message = "wireguard-go UAPI 未就绪 (" + name + ")";
        logLine("wg: " + message);
        if (auto abandoned = takeIfCurrent(child)) forceStopProcess(*abandoned);
    }
    fail(3, message);
}

WgTunnel::Readiness WgTunnel::waitReady(Child& child, const std::string& socketPath) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(paths_.readinessSeconds));
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return Readiness::Stopped;
        }
        if (acceptsConnections(socketPath)) {
            logLine("wg: UAPI ready " + socketPath);
            std::lock_guard lock(mutex_);
            if (stopping_) return Readiness::Stopped;
            childReady_ = true;
            return Readiness::Ready;
        }
        const auto now = Clock::now();
        if (now >= deadline) return Readiness::NotReady;
        // Waiting on the exit rather than sleeping ends the attempt as soon as the child dies.
        std::unique_lock lock(child.mutex);
        if (child.exited) return Readiness::NotReady;
        child.exitedChanged.wait_for(lock,
                                     std::min<Clock::duration>(kReadinessPoll, deadline - now));
    }
}

std::shared_ptr<WgTunnel::Child> WgTunnel::takeIfCurrent(const std::shared_ptr<Child>& child) {
    std::lock_guard lock(mutex_);
    if (process_ != child) return nullptr;  // stop() took it first
    process_.reset();
    childReady_ = false;
    return child;
}

std::optional<std::string> WgTunnel::findProgram() const {
    for (const auto& candidate : paths_.programCandidates) {
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string WgTunnel::socketPathFor(const std::string& name) const {
    return paths_.socketDir + "/" + name + ".sock";
}

std::string WgTunnel::allocateUtunName(const std::vector<std::string>& alreadyTried) {
    for (int unit = kFirstUnit; unit <= kLastUnit; ++unit) {
        const std::string name = "utun" + std::to_string(unit);
        if (std::find(alreadyTried.begin(), alreadyTried.end(), name) != alreadyTried.end()) {
            continue;
        }
        const auto probe = wg_text::probeCall(name);
        if (wg_text::interfaceIsFree(net_.run(probe.path, probe.arguments, kCommandTimeout).output,
                                     name)) {
            removeFile(socketPathFor(name));  // left by a child that was killed
            return name;
        }
    }
    fail(7, "无可用 utun 名");
}

std::shared_ptr<WgTunnel::Child> WgTunnel::launch(const std::string& program,
                                                  const std::string& name) {
    // The child's complaints belong in the daemon log; a log that cannot be opened (or is a
    // symbolic link someone planted) must not keep the tunnel from starting.
    int logFd = ::open(paths_.logPath.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (logFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }

    // The child outlives this call by hours; it must not keep the daemon's other descriptors
    // (control socket, sockets of a running command) open, and it starts with default signals
    // whatever the daemon ignores or blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    const std::vector<std::string> arguments = {program, "-f", name};
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto environment = childEnvironment();
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (logFd >= 0) ::close(logFd);
    if (spawnError != 0) {
        throw std::system_error(spawnError, std::generic_category(), "launch " + program);
    }

    auto child = std::make_shared<Child>();
    child->pid = pid;
    child->iface = name;
    try {
        child->watcher = std::thread(&WgTunnel::watch, weak_from_this(), child);
    } catch (...) {
        // Without a watcher nobody would reap it.
        ::kill(pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        throw;
    }
    return child;
}

void WgTunnel::watch(std::weak_ptr<WgTunnel> weak, std::shared_ptr<Child> child) {
    setCurrentThreadName("vpn.wg.watch");
    // Wait without reaping: until the pid is reaped under the child's lock below, no other
    // process can be given it, so forceStopProcess never signals a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    auto self = weak.lock();
    // Held while the exit is recorded, so start and stop see the exit and the report decision
    // as one step.
    std::unique_lock<std::mutex> tunnelLock;
    if (self) tunnelLock = std::unique_lock(self->mutex_);
    int status = -1;
    {
        std::lock_guard lock(child->mutex);
        int waitStatus = 0;
        pid_t reaped = -1;
        while ((reaped = ::waitpid(child->pid, &waitStatus, 0)) < 0 && errno == EINTR) {
        }
        if (reaped == child->pid) status = exitStatusOf(waitStatus);
        child->exited = true;
    }
    child->exitedChanged.notify_all();
    if (!self) return;
    // Exits the tunnel caused, and exits of children that never got ready (the start sequence
    // deals with those), are not news for the controller.
    if (self->stopping_ || self->process_ != child || !self->childReady_) return;
    auto onDead = std::move(self->onDead_);
    self->onDead_ = nullptr;
    tunnelLock.unlock();
    logLine("wg: process exited status=" + std::to_string(status));
    if (onDead) onDead(kDeadReason);
}

void WgTunnel::forceStopProcess(Child& child) {
    {
        std::unique_lock lock(child.mutex);
        if (!child.exited) {
            ::kill(child.pid, SIGTERM);
            if (!child.exitedChanged.wait_for(lock, kTermGrace, [&] { return child.exited; })) {
                logLine("wg: pid " + std::to_string(child.pid) +
                        " still running after SIGTERM, sending SIGKILL");
                ::kill(child.pid, SIGKILL);
                child.exitedChanged.wait(lock, [&] { return child.exited; });
            }
        }
    }
    child.joinWatcher();
}

void WgTunnel::stop() noexcept {
    std::shared_ptr<Child> child;
    std::string socketPath;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        onDead_ = nullptr;
        child = std::move(process_);
        process_.reset();
        childReady_ = false;
        socketPath = uapiPath_;
    }
    // Joining the watcher also waits for a report that was already under way.
    if (child) forceStopProcess(*child);
    if (!socketPath.empty()) removeFile(socketPath);
}

void WgTunnel::applyUAPI(const std::vector<std::string>& allowedIPs) {
    std::string privateKey, publicKey, endpoint, socketPath;
    {
        std::lock_guard lock(mutex_);
        privateKey = privateKey_;
        publicKey = serverPublicKey_;
        endpoint = endpoint_;
        socketPath = uapiPath_;
    }
    const auto privateHex = wg_text::base64ToHex(privateKey);
    const auto publicHex = wg_text::base64ToHex(publicKey);
    if (!privateHex || !publicHex) fail(4, "密钥 base64 无效");
    const std::string request =
        "set=1\n" + wg_text::uapiSetBody(*privateHex, *publicHex, endpoint, allowedIPs) + "\n";
    const std::string answer = uapiExchange(socketPath, request, kSetTimeout, kSetAnswerLimit);
    // wireguard-go applies the lines before a bad one, so a rejected set leaves a half
    // configured peer: better a clear failure now than a tunnel that never passes a packet.
    if (auto error = wg_text::uapiErrno(answer); error && *error != 0) {
        fail(6, "uapi set failed: errno=" + std::to_string(*error));
    }
}

std::optional<wg_text::TransferCounters> WgTunnel::readCounters() {
    std::string socketPath;
    {
        std::lock_guard lock(mutex_);
        if (!process_ || !childReady_) return std::nullopt;
        socketPath = uapiPath_;
    }
    try {
        return wg_text::parseTransferCounters(
            uapiExchange(socketPath, "get=1\n\n", kCounterTimeout, kGetAnswerLimit));
    } catch (const EngineError&) {
        return std::nullopt;
    }
}

int64_t WgTunnel::txBytes() {
    auto counters = readCounters();
    return counters ? counters->txBytes : 0;
}

int64_t WgTunnel::rxBytes() {
    auto counters = readCounters();
    return counters ? counters->rxBytes : 0;
}

}  // namespace vpnhost
