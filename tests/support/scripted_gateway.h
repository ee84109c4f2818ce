#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct CstpFrame {
    uint8_t type;
    std::string payload;
};

// One accepted connection of the scripted gateway, driven by the test's script.
class GatewaySession {
public:
    GatewaySession(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    // Reads the client's request up to its blank line ("" when the client left first).
    std::string readRequest();
    void write(const std::string& bytes);
    // Writes the bytes in pieces with pauses, so the client receives them separately.
    void writeInPieces(const std::string& bytes, size_t piece);
    // The next frame from the client, or none within the time.
    std::optional<CstpFrame> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Ends the TCP connection without a TLS goodbye.
    void drop();
    bool tls() const { return ssl_ != nullptr; }

private:
    bool readSome(std::chrono::milliseconds timeout);

    int fd_;
    SSL* ssl_;
    std::string received_;
};

// A TLS listener on 127.0.0.1 that plays one script per accepted connection, in order; a
// connection with no script left is closed at once. A script marked `silent` gets the raw
// connection without a TLS handshake.
class ScriptedGateway {
public:
    using Script = std::function<void(GatewaySession&)>;

    ScriptedGateway(const std::string& certFile, const std::string& keyFile);
    ~ScriptedGateway();

    void addScript(Script script, bool silent = false);
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

    // A successful CONNECT response with the given header lines.
    static std::string okResponse(const std::vector<std::string>& headers);

private:
    void serve();

    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<std::pair<Script, bool>> scripts_;
    size_t next_ = 0;
    std::thread thread_;
};

}  // namespace testsupport
