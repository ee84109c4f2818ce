#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vpnhost {

struct CommandResult {
    // Exit status; 127 when the program could not be started, 124 when it ran past its time-out.
    int32_t status = 0;
    // Standard output followed by standard error, or the launch error / "timeout PATH" text.
    std::string output;

    bool operator==(const CommandResult&) const = default;
};

// Everything the daemon changes on the host goes through one of these, so tests can swap in a
// recorder and assert the exact transcript of commands instead of touching the kernel.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::string& path, const std::vector<std::string>& arguments,
                              double timeoutSeconds) = 0;
    // The same with `input` fed to the program's standard input (for batch commands).
    virtual CommandResult runWithInput(const std::string& path,
                                       const std::vector<std::string>& arguments,
                                       const std::string& input, double timeoutSeconds) = 0;
};

// Joins a command line for the log the way a person would type it.
std::string formatCommandLine(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace vpnhost
