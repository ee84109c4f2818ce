/*
 * Shell helpers for tests: sh runs a command through system() and records a non-fatal gtest
 * failure on a nonzero status, shOutput collects standard output through popen, and inPrivateNetns
 * reads an environment flag.
 */
#include "support/netns_setup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

void sh(const std::string& command) {
    int status = std::system(command.c_str());
    // ADD_FAILURE lets the test continue; status is system()'s raw wait status.
    if (status != 0) ADD_FAILURE() << "command failed (" << status << "): " << command;
}

std::string shOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A popen failure returns an empty string, which looks the same as a command that printed
    // nothing.
    if (!pipe) return output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    ::pclose(pipe);
    return output;
}

bool inPrivateNetns() {
    const char* flag = std::getenv("TALVOREN_IN_NETNS");
    return flag && std::string(flag) == "1";
}

}  // namespace testsupport
