#include "tunnel/system_net.h"

#include "tunnel/process_command_runner.h"

namespace vpnhost {

SystemNet::SystemNet(std::shared_ptr<CommandRunner> runner) : runner_(std::move(runner)) {}

SystemNet& SystemNet::shared() {
    static SystemNet instance(std::make_shared<ProcessCommandRunner>());
    return instance;
}

}  // namespace vpnhost
