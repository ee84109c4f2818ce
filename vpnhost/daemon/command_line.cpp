/*
 * Dispatches the vpnhost command line. The first argument after the program path picks a mode, and
 * runVpnhost turns it into an exit code: 0 for success, 1 for failure, 2 for usage. Daemon mode
 * runs in two stages. The launcher spawns this same executable as "daemon --child" in a new
 * session, with its output sent to the daemon log, then exits. The child sees the marker and
 * serves the control socket forever. Stop removes the socket, signals the listed daemon processes
 * except itself, then stops WireGuard processes. Install-check, stop and both daemon stages each
 * check for root.
 */
#include "daemon/command_line.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <thread>

#include "daemon/control_request.h"
#include "daemon/daemon_paths.h"
#include "daemon/helper_daemon.h"
#include "platform/daemon_log.h"
#include "platform/executable_path.h"
#include "platform/process_commands.h"
#include "tunnel/net_text.h"
#include "tunnel/system_net.h"
#include "tunnel/tunnel_controller.h"

extern char** environ;

namespace vpnhost::cli {

namespace {

// Time limit handed to each program that stop runs: the process listing and the WireGuard stop.
constexpr double kStopCommandTimeout = 1.5;
// Shared by the spawn file actions and redirectOutputToLog, so both open the log the same way.
// O_APPEND keeps each writer adding after the existing log text instead of overwriting it.
constexpr int kLogOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;

bool isRoot() { return ::geteuid() == 0; }

// True only for an existing regular file that the caller may execute. stat follows symbolic links,
// so a link to such a file also passes.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A non-root caller prints "missing" even when the installed file exists, because both conditions
// must hold.
int installCheck() {
    const std::string installed = std::string(paths::kInstallDir) + "/" + paths::kExecutableName;
    bool ok = isRoot() && isExecutableFile(installed);
    std::cout << (ok ? "ok" : "missing") << std::endl;
    return ok ? 0 : 1;
}

int stop() {
    if (!isRoot()) {
        std::cerr << "error: stop must run as root" << std::endl;
        return 1;
    }
    // Remove the socket first so no new client reaches a dying daemon.
    ::unlink(paths::kControlSocket);
    // Skipping its own pid keeps stop from signalling itself if the listing includes it.
    const pid_t self = ::getpid();
    auto& net = SystemNet::shared();
    ProgramCall list = listDaemonProcessesCall();
    auto listing = net.run(list.path, list.arguments, kStopCommandTimeout);
    // The listing's exit status is not checked; only the pids found in whatever output came back
    // are signalled.
    for (int32_t pid : parseProcessIds(listing.output)) {
        if (pid != self) ::kill(pid, SIGTERM);
    }
    // The result of this call is ignored, so stop prints ok whatever it returns.
    ProgramCall stopWg = stopWireGuardProcessesCall();
    net.run(stopWg.path, stopWg.arguments, kStopCommandTimeout);
    std::cout << "ok" << std::endl;
    return 0;
}

// Starts programPath as "<path> daemon --child" with stdin from /dev/null, stdout and stderr
// appended to the daemon log, and this process's environment. posix_spawn returns its error
// instead of setting errno, so the result is copied into errno for the caller's message.
bool spawnDaemonChild(const std::string& programPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // O_NOFOLLOW: a symbolic link planted at the log path must not redirect root's writes.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, paths::kDaemonLog, kLogOpenFlags, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, paths::kDaemonLog, kLogOpenFlags, 0644);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
#if defined(POSIX_SPAWN_SETSID)
    // A new session makes the child leader of its own session and process group at once; a
    // process-group leader could not call setsid() itself afterwards.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
#else
    // Without POSIX_SPAWN_SETSID, process group 0 puts the child into a new process group of its
    // own.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
#endif

    // posix_spawn takes non-const char* arguments, so each word is copied into a mutable string
    // that lives until the spawn returns.
    std::string daemonWord = "daemon";
    std::string childWord = kChildMarker;
    std::string path = programPath;
    char* argv[] = {path.data(), daemonWord.data(), childWord.data(), nullptr};
    pid_t pid = 0;
    int result = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    errno = result;
    return result == 0;
}

// Runs in the launcher. It returns 0 once the child has been spawned, not once the child is
// serving.
int launchDaemon(const std::string& programPath) {
    if (!isRoot()) {
        std::cerr << "error: daemon must run as root" << std::endl;
        return 1;
    }
    if (!spawnDaemonChild(programPath)) {
        std::cerr << "error: posix_spawn daemon child failed errno=" << errno << std::endl;
        return 1;
    }
    // A fixed 250 ms pause before the launcher returns; nothing here waits for the child to report
    // that it is listening.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return 0;
}

// If the log cannot be opened, the daemon keeps the streams it inherited. From spawnDaemonChild
// those already point at the log.
void redirectOutputToLog() {
    int fd = ::open(paths::kDaemonLog, kLogOpenFlags | O_CLOEXEC, 0644);
    if (fd < 0) return;  // keep the streams we were given
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    // Unbuffered so each line reaches the log at once, and nothing is held in a stdio buffer when
    // stop ends the process with SIGTERM.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

// Child stage: it never returns, because HelperDaemon::run serves until the process is killed.
[[noreturn]] void runDaemonChild() {
    ::setsid();  // fails harmlessly when the launcher already gave us a session
    redirectOutputToLog();
    logLine("daemon start pid=" + std::to_string(::getpid()) +
            " version=" + std::to_string(control::kProtocolVersion));
    // The daemon owns the only TunnelController. PeerAccessPolicy::forGroup() with its default
    // name decides which peers may use the socket.
    HelperDaemon daemon(SystemLog("daemon"), TunnelController::create());
    daemon.run(paths::kControlSocket, PeerAccessPolicy::forGroup());
}

}  // namespace

// Only the first argument picks the mode. Unknown words and an empty list both fall through to
// Usage.
Mode parseMode(const std::vector<std::string>& arguments) {
    const std::string mode = arguments.empty() ? "help" : arguments.front();
    if (mode == "version") return Mode::Version;
    if (mode == "install-check") return Mode::InstallCheck;
    if (mode == "stop") return Mode::Stop;
    if (mode == "daemon") return Mode::Daemon;
    return Mode::Usage;
}

// Starts at 1 so the mode word itself never counts: "vpnhost --child" alone is not a child run.
bool hasChildMarker(const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == kChildMarker) return true;
    }
    return false;
}

// Each line goes through trimSpaces before parseInt32. For example, output "12\nwarning\n34" gives
// [12, 34].
std::vector<int32_t> parseProcessIds(const std::string& output) {
    std::vector<int32_t> pids;
    for (const auto& line : net_text::splitLines(output)) {
        if (auto pid = net_text::parseInt32(net_text::trimSpaces(line))) pids.push_back(*pid);
    }
    return pids;
}

int runVpnhost(const std::vector<std::string>& argv) {
    const std::string programPath = argv.empty() ? std::string() : argv.front();
    // Drops the program path. An empty argv gives an empty program path and no arguments, which
    // parse as Usage.
    std::vector<std::string> arguments(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    switch (parseMode(arguments)) {
        case Mode::Version:
            std::cout << control::kProtocolVersion << std::endl;
            return 0;
        case Mode::InstallCheck:
            return installCheck();
        case Mode::Stop:
            return stop();
        case Mode::Daemon:
            // The child is this very executable, wherever it was found.
            if (!hasChildMarker(arguments)) return launchDaemon(currentExecutablePath(programPath));
            // A non-root child run is refused before it touches the socket or the log.
            if (!isRoot()) {
                std::cerr << "error: daemon must run as root" << std::endl;
                return 1;
            }
            // runDaemonChild never returns, so control never falls into the Usage case below.
            runDaemonChild();
        case Mode::Usage:
            break;
    }
    // Exit code 2 marks a usage error, as distinct from 1 for a failed operation.
    std::cerr << kUsage << std::endl;
    return 2;
}

}  // namespace vpnhost::cli
