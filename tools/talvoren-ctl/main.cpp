/*
 * Command-line client for the daemon's control socket: it parses the arguments, sends one JSON
 * request through ControlClient, prints the reply, and maps each outcome to exit codes 0 to 3.
 * Params files for connect are read through readParamsFile, which parseCommandLine calls only when
 * --params appears.
 */
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "ctl_command.h"
#include "daemon/control_client.h"

namespace {

enum ExitCode { kOk = 0, kDaemonError = 1, kUsage = 2, kUnreachable = 3 };

std::variant<std::string, talvoren::ctl::UsageError> readParamsFile(const std::string& path) {
    std::stringstream content;
    // "-" reads all of standard input, so keys can be piped in instead of appearing in the process
    // list.
    if (path == "-") {
        content << std::cin.rdbuf();
        return content.str();
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return talvoren::ctl::UsageError{"cannot read " + path};
    content << file.rdbuf();
    return content.str();
}

std::string displayValue(const nlohmann::json& value) {
    // Strings print without JSON quotes; every other value prints as compact JSON.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = talvoren::ctl::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                                  readParamsFile);
    if (auto* usage = std::get_if<talvoren::ctl::UsageError>(&parsed)) {
        // An empty message means help was asked for: the usage goes to standard output and the
        // exit status is 0.
        if (usage->message.empty()) {
            std::cout << talvoren::ctl::usageText();
            return kOk;
        }
        std::cerr << "talvoren-ctl: " << usage->message << "\n\n" << talvoren::ctl::usageText();
        return kUsage;
    }
    const auto& invocation = std::get<talvoren::ctl::Invocation>(parsed);

    vpnhost::control::ControlClient client;
    // A set result from connect is the failure text.
    if (auto error = client.connect(invocation.socketPath)) {
        std::cerr << "talvoren-ctl: cannot reach the daemon at " << invocation.socketPath << ": "
                  << *error << std::endl;
        return kUnreachable;
    }
    auto reply = client.request(invocation.request.dump());
    // No reply at all and an empty reply are reported differently, and both give exit status 3.
    if (!reply) {
        std::cerr << "talvoren-ctl: the daemon closed the connection without an answer" << std::endl;
        return kUnreachable;
    }
    if (reply->empty()) {
        std::cerr << "talvoren-ctl: the daemon gave no answer in time" << std::endl;
        return kUnreachable;
    }
    // Parsing without exceptions turns a malformed reply into a discarded value, which fails the
    // object check.
    auto body = nlohmann::json::parse(*reply, nullptr, false);
    if (!body.is_object()) {
        std::cerr << "talvoren-ctl: the daemon's answer is not a JSON object: " << *reply << std::endl;
        return kUnreachable;
    }
    // A missing "ok" counts as failure.
    const bool ok = body.value("ok", false);
    if (invocation.rawJson) {
        std::cout << *reply << std::endl;
    } else if (ok) {
        // Every key but "ok" prints as "key: value".
        for (const auto& [key, value] : body.items()) {
            if (key != "ok") std::cout << key << ": " << displayValue(value) << "\n";
        }
    }
    // Even with --json, where the raw reply has already been printed, a reply that is not ok
    // writes its error to standard error and exits with 1.
    if (!ok) {
        std::cerr << "error: " << (body.contains("error") ? displayValue(body["error"]) : "unknown")
                  << std::endl;
        return kDaemonError;
    }
    return kOk;
}
