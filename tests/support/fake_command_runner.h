#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tunnel/command_runner.h"

namespace testsupport {

// Records every command instead of running it and answers from a script, so tests can assert
// the exact transcript of what the daemon would do to the host.
class FakeCommandRunner : public vpnhost::CommandRunner {
public:
    struct Call {
        std::string line;
        double timeout;
    };

    // Every later run of exactly this command line answers `result` (default: status 0, no output).
    void answer(const std::string& commandLine, vpnhost::CommandResult result);
    // Answers for the next runs of the command line, in order, before the standing answer.
    void answerOnce(const std::string& commandLine, vpnhost::CommandResult result);

    vpnhost::CommandResult run(const std::string& path, const std::vector<std::string>& arguments,
                               double timeoutSeconds) override;
    // Recorded as the command line followed by one "  | LINE" entry per input line.
    vpnhost::CommandResult runWithInput(const std::string& path,
                                        const std::vector<std::string>& arguments,
                                        const std::string& input, double timeoutSeconds) override;

    std::vector<std::string> transcript() const;
    std::vector<Call> calls() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, vpnhost::CommandResult> answers_;
    std::map<std::string, std::vector<vpnhost::CommandResult>> onceAnswers_;
    std::vector<Call> calls_;
};

// Reads a file of tests/fixtures.
std::string fixture(const std::string& relativePath);

}  // namespace testsupport
