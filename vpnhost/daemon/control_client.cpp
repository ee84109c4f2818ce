/*
 * Implements the blocking control-socket client. connect opens a Unix stream socket and attaches a
 * FrameReader to it. request writes one frame and reads the next through that reader. close resets
 * the descriptor, the reader and the timeout, so the same object can connect again. The receive
 * timeout is set on the socket only when it differs from the last one applied.
 */
#include "daemon/control_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/control_framing.h"
#include "platform/unix_address.h"

namespace vpnhost::control {

ControlClient::~ControlClient() { close(); }

// Resetting receiveTimeout_ to 0 makes the next connection set its own timeout afresh.
void ControlClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    reader_.reset();
    receiveTimeout_ = std::chrono::seconds(0);
}

std::optional<std::string> ControlClient::connect(const std::string& socketPath) {
    close();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return std::string(std::strerror(errno));
#if defined(SO_NOSIGPIPE)
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    sockaddr_un address = makeUnixAddress(socketPath);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::string error = std::strerror(errno);
        close();
        return error;
    }
    reader_.emplace(fd_);
    return std::nullopt;
}

std::optional<std::string> ControlClient::request(const std::string& body,
                                                  std::chrono::seconds timeout) {
    if (fd_ < 0) return std::nullopt;
    // A zero timeout matches the initial value, so nothing is set and reads block without limit.
    // When a set timeout expires, the read stops and request returns none.
    if (timeout != receiveTimeout_) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.count());
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        receiveTimeout_ = timeout;
    }
    if (!writeFrame(fd_, body)) return std::nullopt;
    std::string reply;
    // Replies share the request size cap. A minimum of 0 accepts the empty reply that the daemon
    // may send.
    if (reader_->next(reply, 0, kMaxRequestBytes) != ReadResult::Ok) return std::nullopt;
    return reply;
}

}  // namespace vpnhost::control
