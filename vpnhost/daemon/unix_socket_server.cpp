#include "daemon/unix_socket_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "daemon/control_framing.h"
#include "platform/daemon_log.h"
#include "platform/one_shot.h"
#include "platform/unix_address.h"

namespace vpnhost {

namespace {
constexpr int kBacklog = 8;

bool isResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int acceptCloseOnExec(int listenFd) {
#if defined(__APPLE__)
    int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

// Serves one connection until its client leaves. It owns copies of what it needs, so it can
// outlive the server object.
void serveConnection(int fd, const UnixSocketServer::Handler& handler,
                     std::chrono::milliseconds replyTimeout) {
#if defined(SO_NOSIGPIPE)
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    std::string request;
    for (;;) {
        uint32_t length = 0;
        auto result = control::readFrame(fd, request, control::kMinRequestBytes,
                                         control::kMaxRequestBytes, &length);
        if (result == control::ReadResult::LengthOutOfRange) {
            logLine("control: dropped connection: request length " + std::to_string(length) +
                    " outside 1.." + std::to_string(control::kMaxRequestBytes));
        } else if (result == control::ReadResult::Truncated) {
            logLine("control: client left in the middle of a request");
        }
        if (result != control::ReadResult::Ok) break;
        // Each request gets its own slot: a reply that comes after the wait lands in a slot
        // nobody reads any more and can never answer the next request.
        auto slot = std::make_shared<OneShot<std::string>>();
        handler(std::move(request), [slot](std::string reply) { slot->set(std::move(reply)); });
        std::string reply = slot->waitFor(replyTimeout).value_or(std::string());
        control::writeFrame(fd, reply);  // a vanished peer shows up on the next read
        request.clear();
    }
    ::close(fd);
}
}  // namespace

UnixSocketServer::UnixSocketServer(std::string path, Handler handler, Options options)
    : path_(std::move(path)), handler_(std::move(handler)), options_(std::move(options)) {}

UnixSocketServer::~UnixSocketServer() {
    if (listenFd_ >= 0) ::close(listenFd_);
}

void UnixSocketServer::runForever() {
    if (!listen()) std::exit(1);
    for (;;) acceptLoop();
}

bool UnixSocketServer::listen() {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        logLine("socket failed");
        return false;
    }
    sockaddr_un address = makeUnixAddress(path_);
    // A stale socket from an earlier run, or another daemon's, is replaced.
    ::unlink(path_.c_str());
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, kBacklog) != 0) {
        logLine("bind/listen failed for " + path_);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    applyOwnership();
    logLine(options_.access.describe());
    logLine("daemon listening on " + path_);
    return true;
}

void UnixSocketServer::applyOwnership() {
    // The kernel checks the file mode before any peer credentials are read; both must agree.
    if (options_.access.group) {
        if (::chown(path_.c_str(), 0, *options_.access.group) != 0) {
            logLine("control: chown " + path_ + " failed errno=" + std::to_string(errno));
        }
        ::chmod(path_.c_str(), 0660);
    } else {
        ::chmod(path_.c_str(), 0600);
    }
}

void UnixSocketServer::stop() {
    stopping_ = true;
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
}

void UnixSocketServer::acceptLoop() {
    while (!stopping_) {
        int fd = acceptCloseOnExec(listenFd_);
        if (fd < 0) {
            // Never give up on accept; only pause when the process is out of descriptors so the
            // loop does not spin while a connection is waiting that cannot be taken.
            if (isResourceShortage(errno)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        auto peer = readPeerCredentials(fd);
        if (!peer || !options_.access.allows(*peer)) {
            logLine("control: refused connection from uid=" +
                    (peer ? std::to_string(peer->uid) : std::string("unknown")));
            ::close(fd);
            continue;
        }
        try {
            std::thread([fd, handler = handler_, timeout = options_.replyTimeout] {
                serveConnection(fd, handler, timeout);
            }).detach();
        } catch (const std::system_error& e) {
            logLine(std::string("control: cannot serve connection: ") + e.what());
            ::close(fd);
        }
    }
}

}  // namespace vpnhost
