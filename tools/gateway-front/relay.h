#pragma once

// Two TLS streams joined: what one side sends, the other receives unchanged, until either
// side ends; then both end.

#include "tls_stream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace gateway_front {

struct RelayTotals {
    uint64_t up = 0;    // client to upstream, `first` included
    uint64_t down = 0;  // upstream to client
    std::string ended;  // which side ended first and how
};

// Sends `first` (bytes the client sent before the relay began) to the upstream, then relays
// both ways. Never throws; both streams are closed when it returns.
asio::awaitable<RelayTotals> relay(std::shared_ptr<TlsStream> client,
                                   std::shared_ptr<TlsStream> upstream, std::string first);

}  // namespace gateway_front
