/*
 * Runs an external program through posix_spawn with the daemon's environment and collects its
 * output under a time limit. execute opens close-on-exec pipes for standard output and error and,
 * when input is given, a socket pair for standard input, and hands the child ends over by dup2. It
 * then loops: poll, feed more input, drain both outputs without blocking, and check for the exit.
 * Pipe objects close whatever they still hold on every return path. A run past its deadline gets
 * SIGTERM, then SIGKILL, and is reaped either way.
 */
#include "tunnel/process_command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/daemon_log.h"
#include "tunnel/net_text.h"

extern char** environ;

namespace vpnhost {

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound on each poll wait, so the exit check and the deadline check run at least this often.
constexpr auto kPollStep = std::chrono::milliseconds(50);
constexpr auto kGraceAfterTerm = std::chrono::seconds(1);

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() { closeBoth(); }
    void closeBoth() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
        read = write = -1;
    }
};

// Standard input goes through a socket pair rather than a pipe: a program that exits before
// reading all of it must not raise SIGPIPE in the daemon, and send() can refuse that signal.
bool openInputChannel(Pipe& p) {
    int fds[2];
    // Close-on-exec keeps these descriptors, and the pipes below, out of the child except as the
    // copies dup2 places on its standard streams.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
#if defined(SO_NOSIGPIPE)
    int one = 1;
    ::setsockopt(fds[1], SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    p.read = fds[0];
    p.write = fds[1];
    return true;
}

bool openPipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read = fds[0];
    p.write = fds[1];
    return true;
}

// Reads whatever is available without blocking; returns false at end of file.
bool drainAvailable(int fd, std::string& into) {
    std::array<char, 16384> buffer;
    for (;;) {
        // The descriptor is non-blocking, so EAGAIN means nothing more for now and the stream
        // stays open (true); end of file or any other error reports it closed.
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            into.append(buffer.data(), static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    // A death by signal maps to 128 plus the signal number, as shells report it; SIGKILL gives
    // 137.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Waits up to `limit` for the child to exit; returns its wait status when it did.
std::optional<int> reapWithin(pid_t pid, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0;  // already reaped elsewhere: treat as gone
        // With a limit of zero this checks once, because the deadline has already passed after the
        // first waitpid.
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

CommandResult ProcessCommandRunner::run(const std::string& path,
                                        const std::vector<std::string>& arguments,
                                        double timeoutSeconds) {
    // Logged before starting, so a command that hangs still shows up in the log.
    logLine("run: " + formatCommandLine(path, arguments));
    return execute(path, arguments, nullptr, timeoutSeconds);
}

CommandResult ProcessCommandRunner::runWithInput(const std::string& path,
                                                 const std::vector<std::string>& arguments,
                                                 const std::string& input, double timeoutSeconds) {
    logLine("run: " + formatCommandLine(path, arguments) + " <<");
    // The input is logged one line per entry, and splitLines drops blank lines from the log only;
    // the program gets the input unchanged.
    for (const auto& line : net_text::splitLines(input)) logLine("  | " + line);
    return execute(path, arguments, &input, timeoutSeconds);
}

CommandResult ProcessCommandRunner::execute(const std::string& path,
                                            const std::vector<std::string>& arguments,
                                            const std::string* input, double timeoutSeconds) {
    Pipe out, err, in;
    // A failure here is reported like a program that could not start, with the errno text as
    // output.
    if (!openPipe(out) || !openPipe(err) || (input && !openInputChannel(in))) {
        return {127, std::strerror(errno)};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

    std::vector<char*> argv;
    // argv[0] is the path itself; the strings belong to the caller and outlive the spawn, and the
    // list ends with a null pointer.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The path is used as given with no search path, and the child inherits the daemon's
    // environment; posix_spawn returns its error code rather than setting errno.
    int spawnError = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out.write);
    ::close(err.write);
    // The parent must drop its copies of the write ends, or reading would never see end of file
    // after the program exits; the input's read end goes for the same reason.
    out.write = err.write = -1;
    if (in.read >= 0) ::close(in.read);
    in.read = -1;
    if (spawnError != 0) {
        return {127, std::strerror(spawnError)};
    }

    ::fcntl(out.read, F_SETFL, ::fcntl(out.read, F_GETFL) | O_NONBLOCK);
    ::fcntl(err.read, F_SETFL, ::fcntl(err.read, F_GETFL) | O_NONBLOCK);
    size_t inputSent = 0;
    if (input) {
        ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);
        // Empty input closes the channel at once, so the program reads end of file straight away.
        if (input->empty()) in.closeBoth();
    }
    // Feeds what the pipe takes now; closes it once everything is written, so the program
    // sees the end of its input.
    auto feedInput = [&] {
        if (in.write < 0) return;
        while (inputSent < input->size()) {
#if defined(MSG_NOSIGNAL)
            ssize_t n = ::send(in.write, input->data() + inputSent, input->size() - inputSent,
                               MSG_NOSIGNAL);
#else
            ssize_t n = ::send(in.write, input->data() + inputSent, input->size() - inputSent, 0);
#endif
            if (n > 0) {
                inputSent += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // EAGAIN leaves the rest for the next round. Any other error, such as the program
                // having closed its input, counts everything as sent so that the channel is
                // closed.
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) inputSent = input->size();
                break;
            }
        }
        if (inputSent >= input->size()) in.closeBoth();
    };
    feedInput();

    std::string stdoutBytes, stderrBytes;
    bool outOpen = true, errOpen = true;
    // A negative time-out counts as zero, which skips the loop and goes straight to the time-out
    // handling.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    std::optional<int> waitStatus;

    while (!waitStatus) {
        auto now = Clock::now();
        if (now >= deadline) break;
        auto step = std::min<Clock::duration>(kPollStep, deadline - now);
        if (outOpen || errOpen) {
            // poll ignores entries with a negative descriptor, so closed outputs and an input that
            // is done or absent take no part.
            std::array<pollfd, 3> fds{{{outOpen ? out.read : -1, POLLIN, 0},
                                       {errOpen ? err.read : -1, POLLIN, 0},
                                       {in.write, POLLOUT, 0}}};
            // Rounded down to milliseconds with a floor of 1, so a step under a millisecond does
            // not become a zero-time poll that spins.
            int timeoutMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
            ::poll(fds.data(), fds.size(), std::max(timeoutMs, 1));
            feedInput();
            if (outOpen) outOpen = drainAvailable(out.read, stdoutBytes);
            if (errOpen) errOpen = drainAvailable(err.read, stderrBytes);
            // A zero limit makes this a single non-blocking check for the exit.
            waitStatus = reapWithin(pid, std::chrono::milliseconds(0));
        } else {
            // Both pipes are closed: only the exit is left to wait for.
            waitStatus = reapWithin(pid, step);
        }
    }

    if (!waitStatus) {
        ::kill(pid, SIGTERM);
        // The child gets one second after SIGTERM; if it is still running, SIGKILL and a blocking
        // wait, retried on EINTR, leave no zombie behind.
        if (!reapWithin(pid, kGraceAfterTerm)) {
            ::kill(pid, SIGKILL);
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }
        return {124, "timeout " + path};
    }

    // What the program wrote just before it exited is still in the pipes; a grandchild that
    // kept them open must not hold us here, so only what is already there is taken.
    if (outOpen) drainAvailable(out.read, stdoutBytes);
    if (errOpen) drainAvailable(err.read, stderrBytes);

    // Standard output comes first, then standard error, not interleaved in the order they were
    // written.
    std::string output = stdoutBytes + stderrBytes;
    // Output that is not valid UTF-8 is dropped whole, and only the status is kept.
    if (!net_text::isValidUtf8(output)) output.clear();
    return {exitStatusOf(*waitStatus), std::move(output)};
}

}  // namespace vpnhost
