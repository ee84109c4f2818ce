#pragma once

// Reading HTTP heads and bodies off a TLS stream into a buffer the caller keeps, so bytes
// that arrive after a head stay there for whoever reads next.

#include "http_head.h"
#include "tls_stream.h"

#include <string>

namespace gateway_front {

// Reads until `buffer` starts with a complete head or holds `limit` bytes without one; the
// result is never kIncomplete. Throws std::system_error when the stream fails or ends first.
asio::awaitable<HeadScan> readHead(TlsStream& stream, std::string& buffer, size_t limit);

// Reads until `buffer` holds at least `size` bytes; throws std::system_error like readHead.
asio::awaitable<void> readAtLeast(TlsStream& stream, std::string& buffer, size_t size);

// True for the ways a peer ends a connection rather than breaks it.
bool isClosedByPeer(const std::error_code& error);

}  // namespace gateway_front
