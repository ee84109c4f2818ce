/*
 * Fills a caller-held buffer from a TLS stream in reads of up to 8192 bytes until a head is
 * measured or enough bytes are held. The buffer may end up holding bytes past the head or past the
 * size asked for.
 */
#include "http_io.h"

namespace gateway_front {
namespace {

asio::awaitable<void> readMore(TlsStream& stream, std::string& buffer) {
    char chunk[8192];
    const size_t n = co_await stream.async_read_some(asio::buffer(chunk), asio::use_awaitable);
    buffer.append(chunk, n);
}

}  // namespace

asio::awaitable<HeadScan> readHead(TlsStream& stream, std::string& buffer, size_t limit) {
    for (;;) {
        const auto scan = scanHead(buffer, limit);
        // Only kComplete or kTooLarge ends the loop; a failed read throws out of it.
        if (scan.kind != HeadScan::kIncomplete) co_return scan;
        co_await readMore(stream, buffer);
    }
}

asio::awaitable<void> readAtLeast(TlsStream& stream, std::string& buffer, size_t size) {
    while (buffer.size() < size) co_await readMore(stream, buffer);
}

bool isClosedByPeer(const std::error_code& error) {
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
           error == asio::error::connection_reset;
}

}  // namespace gateway_front
