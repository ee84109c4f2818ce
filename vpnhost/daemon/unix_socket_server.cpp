#include "daemon/unix_socket_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "daemon/control_framing.h"
#include "platform/daemon_log.h"
#include "platform/unix_address.h"

namespace vpnhost {

namespace {

using Protocol = asio::local::stream_protocol;
constexpr int kBacklog = 8;
constexpr size_t kReadChunk = 16384;

bool isResourceShortage(const std::error_code& error) {
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory || error.value() == ENFILE;
}

}  // namespace

struct UnixSocketServer::Loop : std::enable_shared_from_this<Loop> {
    Loop(Handler h, Options o) : handler(std::move(h)), options(std::move(o)) {}

    asio::io_context io;
    Protocol::acceptor acceptor{io};
    asio::steady_timer acceptPause{io};
    Handler handler;
    Options options;

    void acceptNext();
    void onAccepted(Protocol::socket socket);
};

namespace {

// One accepted connection. Lives as long as a read, a write, or a reply wait is pending.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // The loop outlives every connection: connections live only inside its handlers.
    Connection(UnixSocketServer::Loop& loop, Protocol::socket socket)
        : loop_(loop), socket_(std::move(socket)), replyTimer_(loop.io) {}

    void start() {
        std::error_code ignored;
        socket_.non_blocking(true, ignored);
        processBuffered();
    }

private:
    // The state of one request's reply. Touched only on the loop thread.
    struct PendingReply {
        bool answered = false;
        bool insideHandler = true;
        std::optional<std::string> immediate;
    };

    void processBuffered() {
        const size_t available = buffer_.size() - start_;
        if (available >= 4) {
            const uint32_t length =
                control::decodeLength(reinterpret_cast<const uint8_t*>(buffer_.data() + start_));
            if (length < control::kMinRequestBytes || length > control::kMaxRequestBytes) {
                logLine("control: dropped connection: request length " + std::to_string(length) +
                        " outside 1.." + std::to_string(control::kMaxRequestBytes));
                return close();
            }
            if (available - 4 >= length) {
                std::string request(buffer_.data() + start_ + 4, length);
                start_ += 4 + length;
                return dispatch(std::move(request));
            }
            // A large body is read in one go into space sized for it.
            if (buffer_.size() < start_ + 4 + length) compactAndReserve(4 + length);
        }
        readMore();
    }

    void compactAndReserve(size_t frameBytes) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
        buffer_.reserve(frameBytes);
    }

    void readMore() {
        if (start_ == buffer_.size()) {
            buffer_.clear();
            start_ = 0;
        }
        const size_t used = buffer_.size();
        const size_t room = std::max(kReadChunk, buffer_.capacity() - used);
        buffer_.resize(used + room);
        socket_.async_read_some(
            asio::buffer(buffer_.data() + used, room),
            [self = shared_from_this(), used](const std::error_code& error, size_t n) {
                self->buffer_.resize(used + (error ? 0 : n));
                if (error) {
                    if (self->buffer_.size() > self->start_) {
                        logLine("control: client left in the middle of a request");
                    }
                    return self->close();
                }
                self->processBuffered();
            });
    }

    void dispatch(std::string request) {
        auto pending = std::make_shared<PendingReply>();
        pending_ = pending;
        std::weak_ptr<Connection> weak = weak_from_this();
        // The reply may come from another thread after this connection, or the whole server,
        // is gone; it keeps the loop alive just long enough to post into it.
        auto loop = loop_.shared_from_this();
        loop_.handler(std::move(request), [weak, loop, pending](std::string reply) {
            if (loop->io.get_executor().running_in_this_thread() && pending->insideHandler) {
                if (!pending->immediate) pending->immediate = std::move(reply);
                return;
            }
            asio::post(loop->io, [weak, pending, reply = std::move(reply)]() mutable {
                if (auto self = weak.lock()) self->deliver(pending, std::move(reply));
            });
        });
        pending->insideHandler = false;
        if (pending->immediate) return deliver(pending, std::move(*pending->immediate));

        replyTimer_.expires_after(loop_.options.replyTimeout);
        replyTimer_.async_wait([self = shared_from_this(), pending](const std::error_code& error) {
            // No answer in time: an empty body, and a late reply lands in a slot nobody reads.
            if (!error) self->deliver(pending, std::string());
        });
    }

    void deliver(const std::shared_ptr<PendingReply>& pending, std::string reply) {
        if (pending->answered || pending != pending_) return;
        pending->answered = true;
        replyTimer_.cancel();
        auto header = control::encodeLength(static_cast<uint32_t>(reply.size()));
        outgoing_.assign(header.begin(), header.end());
        outgoing_ += reply;
        // Most replies fit the socket buffer: write them at once and go on without another
        // trip through the event loop; only what does not fit waits for the socket.
        std::error_code error;
        size_t written = socket_.write_some(asio::buffer(outgoing_), error);
        if (error == asio::error::would_block || (!error && written < outgoing_.size())) {
            asio::async_write(socket_, asio::buffer(outgoing_.data() + written, outgoing_.size() - written),
                              [self = shared_from_this()](const std::error_code&, size_t) {
                                  self->afterReply();
                              });
            return;
        }
        // Any other error is a vanished peer; the next read ends the connection.
        afterReply();
    }

    void afterReply() {
        outgoing_.clear();
        if (start_ < buffer_.size()) {
            // The client sent more requests ahead; take them from the loop, not by recursion.
            asio::post(socket_.get_executor(), [self = shared_from_this()] { self->processBuffered(); });
        } else {
            readMore();
        }
    }

    void close() {
        std::error_code ignored;
        replyTimer_.cancel();
        socket_.close(ignored);
    }

    UnixSocketServer::Loop& loop_;
    Protocol::socket socket_;
    asio::steady_timer replyTimer_;
    std::vector<char> buffer_;
    size_t start_ = 0;
    std::shared_ptr<PendingReply> pending_;
    std::string outgoing_;
};

}  // namespace

void UnixSocketServer::Loop::acceptNext() {
    // Plain `this`: the pending accept is destroyed together with the loop that owns it.
    acceptor.async_accept([self = this](const std::error_code& error, Protocol::socket socket) {
        if (error == asio::error::operation_aborted || !self->acceptor.is_open()) return;
        if (error) {
            // Never give up on accepting; only pause while the process is out of descriptors,
            // so the loop does not spin on a connection it cannot take.
            if (isResourceShortage(error)) {
                self->acceptPause.expires_after(std::chrono::milliseconds(50));
                self->acceptPause.async_wait([self](const std::error_code&) { self->acceptNext(); });
            } else {
                self->acceptNext();
            }
            return;
        }
        self->onAccepted(std::move(socket));
        self->acceptNext();
    });
}

void UnixSocketServer::Loop::onAccepted(Protocol::socket socket) {
    auto peer = readPeerCredentials(socket.native_handle());
    if (!peer || !options.access.allows(*peer)) {
        logLine("control: refused connection from uid=" +
                (peer ? std::to_string(peer->uid) : std::string("unknown")));
        return;  // the socket closes as it goes out of scope
    }
    std::make_shared<Connection>(*this, std::move(socket))->start();
}

UnixSocketServer::UnixSocketServer(std::string path, Handler handler, Options options)
    : path_(std::move(path)), loop_(std::make_shared<Loop>(std::move(handler), std::move(options))) {}

UnixSocketServer::~UnixSocketServer() {
    loop_->io.stop();
    std::error_code ignored;
    loop_->acceptor.close(ignored);
}

void UnixSocketServer::runForever() {
    if (!listen()) std::exit(1);
    for (;;) acceptLoop();
}

bool UnixSocketServer::listen() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logLine("socket failed");
        return false;
    }
    sockaddr_un address = makeUnixAddress(path_);
    // A stale socket from an earlier run, or another daemon's, is replaced.
    ::unlink(path_.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kBacklog) != 0) {
        logLine("bind/listen failed for " + path_);
        ::close(fd);
        return false;
    }
    loop_->acceptor.assign(Protocol(), fd);
    applyOwnership();
    logLine(loop_->options.access.describe());
    logLine("daemon listening on " + path_);
    return true;
}

void UnixSocketServer::applyOwnership() {
    // The kernel checks the file mode before any peer credentials are read; both must agree.
    const auto& access = loop_->options.access;
    if (access.group) {
        if (::chown(path_.c_str(), 0, *access.group) != 0) {
            logLine("control: chown " + path_ + " failed errno=" + std::to_string(errno));
        }
        ::chmod(path_.c_str(), 0660);
    } else {
        ::chmod(path_.c_str(), 0600);
    }
}

void UnixSocketServer::acceptLoop() {
    if (!loop_->acceptor.is_open()) return;
    loop_->acceptNext();
    auto guard = asio::make_work_guard(loop_->io);
    loop_->io.run();
}

void UnixSocketServer::stop() { loop_->io.stop(); }

}  // namespace vpnhost
