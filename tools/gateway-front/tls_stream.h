#pragma once

// The TLS stream type both sides of the front use, and a watchdog that keeps a silent peer
// from holding a connection open forever.

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace gateway_front {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Closes the stream's socket if it is still alive when time runs out, which ends whatever
// operation waits on it. Cancelled when it goes out of scope.
class Watchdog {
  public:
    Watchdog(const std::shared_ptr<TlsStream>& stream, std::chrono::steady_clock::duration limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    bool fired() const { return state_->fired; }

  private:
    struct State {
        bool fired = false;
        bool disarmed = false;  // a wait that completed just before cancel() must not fire
    };
    asio::steady_timer timer_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Closes the TCP connection under the stream at once; errors are of no interest by then.
void closeStream(TlsStream& stream);

// A short reason for a failed operation, with OpenSSL's own text where it has one.
std::string describe(const std::error_code& error);

}  // namespace gateway_front
