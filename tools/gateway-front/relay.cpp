/*
 * Joins a client TLS stream to an upstream TLS stream. relay() first writes the bytes the client
 * sent early to the upstream, then runs two pump coroutines at once with asio's && operator, each
 * copying chunks in one direction. Both pumps share one Pair. The first pump to stop records why
 * in ended and closes both streams, which makes the other pump's pending read or write fail so it
 * returns too, and relay() then returns the byte counts.
 */
#include "relay.h"

#include "http_io.h"

#include <asio/experimental/awaitable_operators.hpp>

namespace gateway_front {
namespace {

struct Pair {
    std::shared_ptr<TlsStream> client;
    std::shared_ptr<TlsStream> upstream;
    // Set only by the first end(); later calls keep that first reason and just close the already
    // closed streams again.
    std::string ended;

    // Whichever direction stops first closes both, which ends the other one's wait.
    void end(const char* side, const std::error_code& error) {
        if (ended.empty()) {
            ended =
                std::string(side) + (isClosedByPeer(error) ? " closed" : ": " + describe(error));
        }
        closeStream(*client);
        closeStream(*upstream);
    }
};

asio::awaitable<uint64_t> pump(Pair& pair, TlsStream& from, TlsStream& to, const char* side) {
    uint64_t total = 0;
    // A 16 KiB buffer per direction, reused for every read.
    char chunk[16384];
    for (;;) {
        std::error_code readError, writeError;
        const size_t n = co_await from.async_read_some(
            asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, readError));
        if (readError) {
            pair.end(side, readError);
            co_return total;
        }
        const size_t written = co_await asio::async_write(
            to, asio::buffer(chunk, n), asio::redirect_error(asio::use_awaitable, writeError));
        if (writeError) {
            // A failed write is blamed on the receiving side: the client pump failing to write is
            // reported as "upstream".
            pair.end(side == std::string_view("client") ? "upstream" : "client", writeError);
            co_return total;
        }
        // Counts bytes written onward, not bytes read, so a chunk lost in a failed write is not
        // counted.
        total += written;
    }
}

}  // namespace

asio::awaitable<RelayTotals> relay(std::shared_ptr<TlsStream> client,
                                   std::shared_ptr<TlsStream> upstream, std::string first) {
    using namespace asio::experimental::awaitable_operators;
    Pair pair{client, upstream, {}};
    RelayTotals totals;
    if (!first.empty()) {
        std::error_code error;
        const size_t written = co_await asio::async_write(
            *upstream, asio::buffer(first), asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            pair.end("upstream", error);
            // When the early bytes cannot be sent, no pump runs and both totals stay zero.
            co_return RelayTotals{0, 0, pair.ended};
        }
        totals.up = written;
    }
    // Neither direction throws, so both run until the first to stop has closed both streams.
    const auto [up, down] = co_await (pump(pair, *client, *upstream, "client") &&
                                      pump(pair, *upstream, *client, "upstream"));
    totals.up += up;
    totals.down = down;
    totals.ended = pair.ended;
    co_return totals;
}

}  // namespace gateway_front
