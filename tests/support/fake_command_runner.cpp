/*
 * Stands in for the command runner in tests. Each call is flattened by formatCommandLine into one
 * line, which is recorded together with its timeout. The call is then answered from that line's
 * queue of one-time results, or else from its standing answer, or else with status 0 and empty
 * output. One mutex guards the answers, the queues and the record, so commands issued from several
 * threads end up in a single transcript. fixture reads a whole file below the fixtures directory
 * compiled into the tests.
 */
#include "support/fake_command_runner.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tunnel/net_text.h"

namespace testsupport {

void FakeCommandRunner::answer(const std::string& commandLine, vpnhost::CommandResult result) {
    std::lock_guard lock(mutex_);
    // A later answer for the same line replaces the earlier one.
    answers_[commandLine] = std::move(result);
}

void FakeCommandRunner::answerOnce(const std::string& commandLine, vpnhost::CommandResult result) {
    std::lock_guard lock(mutex_);
    // Queued results are served first-in, first-out, since run takes them from the front.
    onceAnswers_[commandLine].push_back(std::move(result));
}

vpnhost::CommandResult FakeCommandRunner::run(const std::string& path,
                                              const std::vector<std::string>& arguments,
                                              double timeoutSeconds) {
    // Formatted before locking; the key must match the text given to answer or answerOnce exactly.
    const std::string line = vpnhost::formatCommandLine(path, arguments);
    std::lock_guard lock(mutex_);
    calls_.push_back({line, timeoutSeconds});
    // A drained queue stays in the map as an empty vector, hence the emptiness check before
    // falling back to the standing answer.
    if (auto once = onceAnswers_.find(line); once != onceAnswers_.end() && !once->second.empty()) {
        auto result = once->second.front();
        once->second.erase(once->second.begin());
        return result;
    }
    if (auto it = answers_.find(line); it != answers_.end()) return it->second;
    // Unscripted commands succeed with no output.
    return {0, ""};
}

vpnhost::CommandResult FakeCommandRunner::runWithInput(const std::string& path,
                                                       const std::vector<std::string>& arguments,
                                                       const std::string& input,
                                                       double timeoutSeconds) {
    // run takes and releases the mutex itself, and std::mutex is not recursive, so the lock here
    // is taken only after run returns; the input lines follow the command line in the record.
    auto result = run(path, arguments, timeoutSeconds);
    std::lock_guard lock(mutex_);
    for (const auto& line : vpnhost::net_text::splitLines(input)) {
        calls_.push_back({"  | " + line, timeoutSeconds});
    }
    return result;
}

std::vector<std::string> FakeCommandRunner::transcript() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& call : calls_) lines.push_back(call.line);
    return lines;
}

std::vector<FakeCommandRunner::Call> FakeCommandRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Only the record is cleared; scripted answers and queued results stay.
void FakeCommandRunner::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::string fixture(const std::string& relativePath) {
    const std::string path = std::string(TALVOREN_FIXTURES_DIR) + "/" + relativePath;
    // Binary mode returns the file's bytes unchanged; a missing file throws with the full path.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace testsupport
