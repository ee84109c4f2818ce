#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/unix_socket_server.h"
#include "platform/system_log.h"

namespace vpnhost {

class TunnelController;

// Turns control requests into operations of the one TunnelController and answers each with
// exactly one JSON reply.
class HelperDaemon {
public:
    using Reply = UnixSocketServer::Reply;

    HelperDaemon(SystemLog log, std::shared_ptr<TunnelController> tunnel);

    // Serves the control socket until the process is killed.
    [[noreturn]] void run(const std::string& socketPath, PeerAccessPolicy access);

    // Decodes one request and calls `reply` exactly once: before returning, or for "connect"
    // later from the tunnel queue.
    void handle(std::string_view data, Reply reply);

private:
    SystemLog log_;
    std::shared_ptr<TunnelController> tunnel_;
};

}  // namespace vpnhost
