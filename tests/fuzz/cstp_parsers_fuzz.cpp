// Feeds arbitrary bytes to the CSTP frame cutter and the response header parser, checking the
// cutter's own promises on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engines/cstp_codec.h"
#include "engines/cstp_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto result = vpnhost::cstp::parseFrames(data, size);
    if (result.consumed > size) std::abort();
    uint64_t bytes = 0;
    for (const auto& packet : result.packets) {
        if (packet.empty() || packet.size() > vpnhost::cstp::kMaxPayload) std::abort();
        bytes += packet.size();
    }
    if (bytes != result.dataBytes) std::abort();

    vpnhost::cstp::SessionInfo info;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!vpnhost::cstp::parseHeaders(text, info)) {
        (void)vpnhost::cstp::sessionLogLine(info);
        if (info.tunnelPrefix < 0 || info.tunnelPrefix > 32) std::abort();
    }
    (void)vpnhost::cstp::webvpnCookie(text);
    return 0;
}
