/*
 * Hands the whole command line, program name included, to the vpnhost command-line runner.
 */
#include <string>
#include <vector>

#include "daemon/command_line.h"

int main(int argc, char** argv) {
    return vpnhost::cli::runVpnhost(std::vector<std::string>(argv, argv + argc));
}
