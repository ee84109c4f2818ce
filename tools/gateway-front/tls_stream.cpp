/*
 * Watchdog arms a timer that closes a stream's socket on expiry, holding only a weak pointer so it
 * never keeps the stream alive. It shares State with the timer handler, so fired() works and
 * disarming takes effect even after the Watchdog is destroyed.
 */
#include "tls_stream.h"

namespace gateway_front {

Watchdog::Watchdog(const std::shared_ptr<TlsStream>& stream,
                   std::chrono::steady_clock::duration limit)
    : timer_(stream->get_executor()) {
    timer_.expires_after(limit);
    timer_.async_wait(
        [weak = std::weak_ptr<TlsStream>(stream), state = state_](const std::error_code& error) {
            if (error || state->disarmed) return;
            state->fired = true;
            if (auto stream = weak.lock()) closeStream(*stream);
        });
}

Watchdog::~Watchdog() {
    state_->disarmed = true;
    timer_.cancel();
}

void closeStream(TlsStream& stream) {
    std::error_code ignored;
    stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
}

std::string describe(const std::error_code& error) {
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        return "connection closed";
    }
    return error.message();
}

}  // namespace gateway_front
