/*
 * Checks ProcessCommandRunner, which runs a program by absolute path with an argument list and a
 * timeout in seconds. It returns a CommandResult of exit status and output, with stdout before
 * stderr. The tests cover the absence of shell interpretation and path search, large output and
 * input, and invalid UTF-8. They also cover escalating termination on timeout and not waiting for
 * grandchildren that keep the pipe open. LogCapture checks what is logged.
 */
#include "tunnel/process_command_runner.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vpnhost {
namespace {

using std::chrono::steady_clock;

class ProcessCommandRunnerTest : public ::testing::Test {
protected:
    // Runs a script through /bin/sh -c with a 3-second default timeout.
    CommandResult sh(const std::string& script, double timeout = 3.0) {
        return runner.run("/bin/sh", {"-c", script}, timeout);
    }
    testsupport::LogCapture log;
    ProcessCommandRunner runner;
};

TEST_F(ProcessCommandRunnerTest, ReturnsExitStatusAndStdoutBeforeStderr) {
    // stderr is written first but comes out after stdout, so output is grouped by stream, not
    // ordered by time.
    EXPECT_EQ(sh("echo err >&2; echo out; exit 3"), (CommandResult{3, "out\nerr\n"}));
    EXPECT_EQ(sh("true"), (CommandResult{0, ""}));
    // The logged command line quotes the argument that contains spaces.
    EXPECT_TRUE(log.contains("run: /bin/sh -c 'echo err >&2; echo out; exit 3'"));
}

TEST_F(ProcessCommandRunnerTest, ArgumentsReachTheProgramUninterpreted) {
    // Arguments reach echo as separate argv entries, so $HOME, the backquotes and ";" arrive
    // literally.
    auto result = runner.run("/bin/echo", {"$HOME", "a b", ";", "`id`"}, 2.0);
    EXPECT_EQ(result, (CommandResult{0, "$HOME a b ; `id`\n"}));
}

TEST_F(ProcessCommandRunnerTest, MissingProgramIs127WithTheSystemText) {
    auto result = runner.run("/nonexistent/tool", {}, 1.0);
    EXPECT_EQ(result.status, 127);
    // The failed start gives status 127, and the output is the system's error text instead of
    // program output.
    EXPECT_EQ(result.output, "No such file or directory");
    // No search path: a bare name is not looked up.
    EXPECT_EQ(runner.run("sh", {"-c", "true"}, 1.0).status, 127);
}

TEST_F(ProcessCommandRunnerTest, OutputLargerThanAPipeDoesNotStall) {
    auto started = steady_clock::now();
    // 1,000,000 bytes on stdout plus 300,000 on stderr is far more than a pipe holds, so both
    // streams must be drained while the child runs. The 2-second bound catches a stall.
    auto result = sh("head -c 1000000 /dev/zero | tr '\\0' x; head -c 300000 /dev/zero | tr '\\0' y >&2");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.output.size(), 1'300'000u);
    EXPECT_EQ(result.output.front(), 'x');
    EXPECT_EQ(result.output.back(), 'y');
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(ProcessCommandRunnerTest, InputReachesTheProgramAndEachLineIsLogged) {
    std::string big(300000, 'z');
    // The log shows a "<<" header and then each input line with a "  | " prefix.
    EXPECT_EQ(runner.runWithInput("/bin/cat", {}, "route add a\nroute add b\n", 2.0),
              (CommandResult{0, "route add a\nroute add b\n"}));
    EXPECT_TRUE(log.contains("run: /bin/cat <<"));
    EXPECT_TRUE(log.contains("  | route add b"));
    // 300000 bytes of input is more than a pipe holds, so input must be written while output is
    // read.
    EXPECT_EQ(runner.runWithInput("/bin/cat", {}, big, 3.0).output.size(), big.size());
    // A program that leaves without reading must not take the daemon down with SIGPIPE.
    EXPECT_EQ(runner.runWithInput("/bin/true", {}, big, 2.0).status, 0);
}

TEST_F(ProcessCommandRunnerTest, InvalidUtf8OutputBecomesEmpty) {
    // Output with invalid UTF-8 is dropped entirely, but the exit status is kept.
    EXPECT_EQ(sh("printf '\\377\\376'; exit 4"), (CommandResult{4, ""}));
}

TEST_F(ProcessCommandRunnerTest, TimeoutTerminatesThenKills) {
    auto started = steady_clock::now();
    auto polite = sh("sleep 10", 0.3);
    auto politeTime = steady_clock::now() - started;
    // A timeout gives status 124 and the text "timeout <program>". A shell that obeys SIGTERM ends
    // well within the 0.3-second timeout plus margin.
    EXPECT_EQ(polite, (CommandResult{124, "timeout /bin/sh"}));
    EXPECT_LT(politeTime, std::chrono::milliseconds(900));

    started = steady_clock::now();
    // The shell ignores TERM, so only the later SIGKILL ends it.
    auto stubborn = sh("trap '' TERM; while :; do sleep 0.05; done", 0.3);
    auto stubbornTime = steady_clock::now() - started;
    EXPECT_EQ(stubborn.status, 124);
    // SIGKILL comes one second after the ignored SIGTERM.
    EXPECT_GE(stubbornTime, std::chrono::milliseconds(1250));
    EXPECT_LT(stubbornTime, std::chrono::milliseconds(2500));
}

TEST_F(ProcessCommandRunnerTest, BackgroundGrandchildHoldingThePipeDoesNotBlock) {
    auto started = steady_clock::now();
    // The background sleep inherits the output pipe and holds it for 5 seconds. Returning in under
    // 4 seconds shows the runner finishes when the shell exits, without waiting for the pipe to
    // close.
    auto result = sh("echo parent; sleep 5 & exit 0");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "parent\n");
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
}  // namespace vpnhost
