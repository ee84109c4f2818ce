#pragma once

// Fixed locations and figures of the daemon; it has no configuration file.
namespace vpnhost::paths {

inline constexpr const char* kControlSocket = "/var/run/talvoren-vpn.sock";
inline constexpr const char* kDaemonLog = "/tmp/talvoren-vpn-daemon.log";
inline constexpr const char* kExecutableName = "talvoren-vpnhost";

// Set by the build from the install prefix (for example /usr/local/libexec/talvoren).
#if defined(TALVOREN_LIBEXEC_DIR)
inline constexpr const char* kInstallDir = TALVOREN_LIBEXEC_DIR;
#else
inline constexpr const char* kInstallDir = "/usr/local/libexec/talvoren";
#endif

}  // namespace vpnhost::paths
