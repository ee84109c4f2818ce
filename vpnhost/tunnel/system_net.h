#pragma once

#include <sys/un.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unix_address.h"
#include "tunnel/command_runner.h"

namespace vpnhost {

// The daemon's only way to read and change the host's routes and DNS: it runs the operating
// system's own commands through a CommandRunner and remembers what it replaced so that the
// tunnel's teardown can put it back.
class SystemNet {
public:
    explicit SystemNet(std::shared_ptr<CommandRunner> runner);

    // The process-wide instance running real programs.
    static SystemNet& shared();

    CommandResult run(const std::string& path, const std::vector<std::string>& arguments,
                      double timeoutSeconds) {
        return runner_->run(path, arguments, timeoutSeconds);
    }

    static void setUnixPath(sockaddr_un& address, std::string_view path) {
        vpnhost::setUnixPath(address, path);
    }

private:
    std::shared_ptr<CommandRunner> runner_;
};

}  // namespace vpnhost
