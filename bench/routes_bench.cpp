// Time for SystemNet to install and remove 128 split routes through the real `ip`, in a
// network namespace of its own (run through tests/support/in-netns.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/daemon_log.h"
#include "tunnel/process_command_runner.h"
#include "tunnel/system_net.h"
#include "tunnel/system_net_linux.h"

int main() {
    using Clock = std::chrono::steady_clock;
    if (std::system("ip link add tun0 type veth peer name tun0p && ip link set tun0p up && ip link set tun0 up") != 0) {
        std::fprintf(stderr, "routes_bench: needs root in its own network namespace\n");
        return 1;
    }
    vpnhost::setLogSinkForTesting([](std::string_view) {});  // measure the work, not the terminal
    auto runner = std::make_shared<vpnhost::ProcessCommandRunner>();
    vpnhost::SystemNet net(runner, std::make_unique<vpnhost::LinuxSystemNetBackend>(*runner));
    std::vector<std::string> routes;
    for (int i = 0; i < 128; ++i) routes.push_back("10." + std::to_string(i) + ".0.0/16");

    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        net.addRoutes(routes, "tun0");
        auto t1 = Clock::now();
        net.deleteRoutes(routes, "tun0");
        auto t2 = Clock::now();
        std::printf("128 routes: install %.0f ms, remove %.0f ms\n",
                    std::chrono::duration<double, std::milli>(t1 - t0).count(),
                    std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    return 0;
}
