#pragma once

#include <openssl/ssl.h>

#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace vpnhost {

// TLS over a TCP socket with OpenSSL working on memory buffers, so the caller decides how
// records and socket writes relate: every queueRecord() is one TLS record, and one flush()
// sends everything queued in as few socket writes as the kernel allows. A CSTP gateway reads one
// frame per record, while a burst of frames still costs one send.
//
// All calls and completions run on the io_context's thread.
class TlsChannel : public std::enable_shared_from_this<TlsChannel> {
public:
    // An error together with the text to report (the system's or OpenSSL's wording).
    struct Failure {
        std::error_code code;
        std::string text;
        explicit operator bool() const { return static_cast<bool>(code); }
    };
    using Done = std::function<void(const Failure& failure)>;

    TlsChannel(asio::io_context& io, SSL_CTX* context);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    asio::ip::tcp::socket& socket() { return socket_; }
    SSL* ssl() { return ssl_; }

    void asyncHandshake(Done done);
    void queueRecord(const char* data, size_t length);
    // Ciphertext queued and not yet handed to the kernel.
    size_t pendingBytes() const { return pending_.size() + sending_.size(); }
    // Sends what is queued; `done` (optional) runs once the socket has taken it or failed.
    void flush(Done done = nullptr);
    // Appends at most `maxBytes` of plaintext to `into` as soon as some is there. End of stream
    // (with or without the peer's TLS goodbye) is asio::error::eof.
    void asyncRead(std::string& into, size_t maxBytes, std::function<void(const Failure&)> done);
    void close();

private:
    void handshakeStep(Done done);
    void moveOutput();
    void sendPending();
    Failure sslFailure(int result, const char* during);

    asio::ip::tcp::socket socket_;
    SSL* ssl_ = nullptr;
    BIO* input_ = nullptr;   // ciphertext from the socket, read by OpenSSL
    BIO* output_ = nullptr;  // ciphertext from OpenSSL, for the socket
    std::string pending_;    // ciphertext waiting for the next socket write
    std::string sending_;    // ciphertext of the socket write in flight
    std::vector<Done> flushWaiters_;
    std::vector<char> cipherIn_ = std::vector<char>(65536);
};

}  // namespace vpnhost
