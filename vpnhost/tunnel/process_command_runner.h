#pragma once

#include "tunnel/command_runner.h"

namespace vpnhost {

// Runs real programs: no shell, no search path, both output pipes drained while the program runs
// (a chatty command can never stall on a full pipe), SIGTERM at the time-out and SIGKILL one
// second later. Each command line is written to the daemon log before it starts.
class ProcessCommandRunner final : public CommandRunner {
public:
    CommandResult run(const std::string& path, const std::vector<std::string>& arguments,
                      double timeoutSeconds) override;
    CommandResult runWithInput(const std::string& path, const std::vector<std::string>& arguments,
                               const std::string& input, double timeoutSeconds) override;

private:
    CommandResult execute(const std::string& path, const std::vector<std::string>& arguments,
                          const std::string* input, double timeoutSeconds);
};

}  // namespace vpnhost
