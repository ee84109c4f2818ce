#pragma once

// The request paths of the client API, exactly as the app sends them.
namespace talvoren::devservice::api_paths {

inline constexpr const char* kLiInfo = "/api/v1/li/info";
inline constexpr const char* kLogin = "/api/v1/auth/login";
inline constexpr const char* kUserConfig = "/api/v1/user/config";
inline constexpr const char* kNetworkConfig = "/api/v1/vpn/network-config";
inline constexpr const char* kHeartbeat = "/api/v1/vpn/heartbeat";
inline constexpr const char* kLogUpload = "/api/v1/client/log/upload";
inline constexpr const char* kVersionCheck = "/api/v1/client/version/check";
// Answers 204 with no body, like the usual captive-portal checks.
inline constexpr const char* kConnectivityProbe = "/generate_204";

inline constexpr const char* kAll[] = {kLiInfo,    kLogin,     kUserConfig,   kNetworkConfig,
                                       kHeartbeat, kLogUpload, kVersionCheck, kConnectivityProbe};

}  // namespace talvoren::devservice::api_paths
