// Feeds arbitrary bytes to the control request decoder and the typed readers behind it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/connect_params.h"
#include "daemon/control_request.h"

// Only input that decodes to a Request goes further: its "params" member, when present, goes to
// ConnectParams, and the whole body goes to NetworkConfigRequest and encodeReply. Results are
// discarded, since only crashes and hangs count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto decoded = vpnhost::control::decodeRequest(bytes);
    if (auto* request = std::get_if<vpnhost::control::Request>(&decoded)) {
        auto params = request->body.find("params");
        if (params != request->body.end()) (void)vpnhost::ConnectParams::fromJson(*params);
        (void)vpnhost::control::NetworkConfigRequest::fromJson(request->body);
        (void)vpnhost::control::encodeReply(request->body);
    }
    return 0;
}
