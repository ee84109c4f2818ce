#pragma once

#include <string>

namespace testsupport {

// Runs a shell command line in the test's own namespace and fails the test when it fails.
void sh(const std::string& command);
// Runs it and returns its standard output.
std::string shOutput(const std::string& command);

// True when the test runs inside the namespaces of tests/support/in-netns.sh.
bool inPrivateNetns();

}  // namespace testsupport
