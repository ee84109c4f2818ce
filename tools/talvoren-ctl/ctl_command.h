#pragma once

#include <nlohmann/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvoren::ctl {

inline constexpr const char* kDefaultSocket = "/var/run/talvoren-vpn.sock";

struct Invocation {
    std::string socketPath = kDefaultSocket;
    bool rawJson = false;
    nlohmann::json request;
};

struct UsageError {
    std::string message;  // empty for --help
};

// Reads a params file ("-" for standard input); the text or an error message.
using FileReader = std::function<std::variant<std::string, UsageError>(const std::string& path)>;

std::variant<Invocation, UsageError> parseCommandLine(const std::vector<std::string>& arguments,
                                                     const FileReader& readFile);

std::string usageText();

}  // namespace talvoren::ctl
