#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

// The text side of opening a CSTP session: the CONNECT request, the cookie header and the
// response headers. Pure functions, tested apart from the network.
namespace vpnhost::cstp {

std::string buildConnectRequest(const std::string& host, int port, const std::string& cookieHeader,
                                const std::string& machineName);

// The value of the Cookie header: the "webvpn" piece of a cookie string, or the string itself.
std::string webvpnCookie(const std::string& cookie);

// What the gateway assigned. Fields keep the values given when no header names them.
struct SessionInfo {
    std::string tunnelIp = "10.0.0.2";
    int tunnelPrefix = 32;
    int mtu = 1399;
    std::vector<std::string> dns;
    int keepaliveInterval = 20;
};

// Reads the response header block (everything before the blank line) into `info`; returns an
// error text when the response is not a success.
std::optional<std::string> parseHeaders(const std::string& headerBytes, SessionInfo& info);

// "CSTP OK ip=A/P mtu=M dns=[...]"
std::string sessionLogLine(const SessionInfo& info);

}  // namespace vpnhost::cstp
