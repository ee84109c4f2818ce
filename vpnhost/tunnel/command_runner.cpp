/*
 * Builds a log-only rendering of a command. The path goes in as is. Each argument is appended
 * bare, or, when empty or holding blanks, quotes, backslashes or newlines, inside single quotes
 * with each inner quote written as '\'' (it's becomes 'it'\''s').
 */
#include "tunnel/command_runner.h"

namespace vpnhost {

namespace {
bool needsQuotes(const std::string& argument) {
    if (argument.empty()) return true;
    for (char c : argument) {
        if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == '\n') return true;
    }
    return false;
}
}  // namespace

std::string formatCommandLine(const std::string& path, const std::vector<std::string>& arguments) {
    std::string line = path;
    for (const auto& argument : arguments) {
        line += ' ';
        if (!needsQuotes(argument)) {
            line += argument;
            continue;
        }
        line += '\'';
        for (char c : argument) {
            if (c == '\'') {
                line += "'\\''";
            } else {
                line += c;
            }
        }
        line += '\'';
    }
    return line;
}

}  // namespace vpnhost
