/*
 * Turns the status and protocol enums into display text and protocol words.
 */
#include "core/models/vpn_status.h"

#include "core/i18n/app_strings.h"

namespace talvoren {

QString vpnStatusLabel(VpnStatus status, AppLocale locale) {
    // Indexed by the enum's integer value, so these keys must stay in VpnStatus order.
    static const char* const kKeys[] = {"status_disconnected", "status_connecting", "status_connected",
                                        "status_disconnecting", "status_error"};
    // Any locale other than En reads the Chinese table.
    const auto& table = locale == AppLocale::En ? AppStrings::en() : AppStrings::zh();
    return table.text(QString::fromLatin1(kKeys[static_cast<int>(status)]));
}

QString vpnProtocolWord(VpnProtocol protocol) {
    switch (protocol) {
        case VpnProtocol::Ssl: return QStringLiteral("ssl");
        case VpnProtocol::Wireguard: return QStringLiteral("wireguard");
        case VpnProtocol::Auto: break;
    }
    // Auto breaks out of the switch and lands here.
    return QStringLiteral("auto");
}

}  // namespace talvoren
