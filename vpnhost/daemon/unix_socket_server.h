#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "daemon/peer_access.h"

namespace vpnhost {

// The daemon's only way in: a Unix stream socket carrying length-prefixed requests. It knows
// nothing of JSON; it frames bytes, hands each request to the handler with a reply callback,
// waits a bounded time for the reply and writes it back. Connections are served in parallel,
// the requests of one connection strictly one after another.
//
// One event loop serves every connection, so the handler must not block: it answers at once or
// hands the reply callback to other work, which may call it from any thread.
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

    // Listens, then serves forever; ends the process with 1 when the socket cannot be set up.
    [[noreturn]] void runForever();

    // Replaces any file at the path, binds, listens and sets the owner and mode. On failure
    // writes the reason to standard error and returns false.
    bool listen();
    // Serves on the calling thread until stop() is called.
    void acceptLoop();
    // Ends acceptLoop from any thread and drops every connection.
    void stop();

    const std::string& path() const { return path_; }

    struct Loop;  // the event loop and its connections

private:
    void applyOwnership();

    std::string path_;
    std::shared_ptr<Loop> loop_;
};

}  // namespace vpnhost
