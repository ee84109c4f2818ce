#pragma once

#include <QString>

namespace talvoren {

// The tunnel as the app sees it. The order is relied on: it is the index other code stores.
enum class VpnStatus { Disconnected, Connecting, Connected, Disconnecting, Error };

enum class VpnProtocol { Ssl, Wireguard, Auto };

// What a heartbeat answer asks the client to do.
enum class HeartbeatReturnType { Confirm, Notification, LiUpdate, ForceDisconnect };

// Display language; Chinese is the default.
enum class AppLocale { Zh, En };

// The status's display text in the given language ("status_connected" and friends).
QString vpnStatusLabel(VpnStatus status, AppLocale locale);

QString vpnProtocolWord(VpnProtocol protocol);  // "ssl", "wireguard", "auto"

}  // namespace talvoren
