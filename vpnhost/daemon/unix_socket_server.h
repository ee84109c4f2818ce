#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "daemon/peer_access.h"

namespace vpnhost {

// The daemon's only way in: a Unix stream socket carrying length-prefixed requests. It knows
// nothing of JSON; it frames bytes, hands each request to the handler with a reply callback,
// waits a bounded time for the reply and writes it back, one connection per thread.
class UnixSocketServer {
public:
    using Reply = std::function<void(std::string reply)>;
    using Handler = std::function<void(std::string request, Reply reply)>;

    struct Options {
        std::chrono::milliseconds replyTimeout = std::chrono::seconds(120);
        PeerAccessPolicy access;
    };

    UnixSocketServer(std::string path, Handler handler, Options options);
    ~UnixSocketServer();
    UnixSocketServer(const UnixSocketServer&) = delete;
    UnixSocketServer& operator=(const UnixSocketServer&) = delete;

    // Listens, then accepts forever; ends the process with 1 when the socket cannot be set up.
    [[noreturn]] void runForever();

    // Replaces any file at the path, binds, listens and sets the owner and mode. On failure
    // writes the reason to standard error and returns false.
    bool listen();
    // Accepts until stop() is called.
    void acceptLoop();
    // Ends acceptLoop; connections already being served run on until their clients leave.
    void stop();

    const std::string& path() const { return path_; }

private:
    void applyOwnership();

    std::string path_;
    Handler handler_;
    Options options_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
};

}  // namespace vpnhost
