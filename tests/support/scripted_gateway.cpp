/*
 * A single-threaded test server. The constructor loads the certificate and key, binds loopback on
 * a kernel-chosen port and starts serve. serve accepts one connection at a time, takes the next
 * script under the mutex, does the TLS handshake unless the script is silent, and runs the script
 * on a GatewaySession. The session buffers incoming bytes in received_, so readRequest and
 * readFrame can each take exactly their part. The destructor sets stopping_ and shuts down the
 * listening socket to wake accept.
 */
#include "support/scripted_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

std::string GatewaySession::readRequest() {
    // Bytes after the blank line stay in received_ for a later readFrame.
    while (received_.find("\r\n\r\n") == std::string::npos) {
        if (!readSome(std::chrono::seconds(5))) return "";
    }
    auto end = received_.find("\r\n\r\n") + 4;
    std::string request = received_.substr(0, end);
    received_.erase(0, end);
    return request;
}

bool GatewaySession::readSome(std::chrono::milliseconds timeout) {
    // OpenSSL may already hold decrypted bytes that poll cannot see on the socket, so poll only
    // when none are pending.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        // poll returns 1 when readable, 0 on timeout and -1 on error; anything but 1 counts as no
        // data.
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    }
    char buffer[16384];
    int n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : static_cast<int>(::read(fd_, buffer, sizeof buffer));
    if (n <= 0) return false;
    received_.append(buffer, static_cast<size_t>(n));
    return true;
}

void GatewaySession::write(const std::string& bytes) {
    if (bytes.empty()) return;
    if (ssl_) {
        SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    } else {
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
}

void GatewaySession::writeInPieces(const std::string& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
        write(bytes.substr(at, piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

std::optional<CstpFrame> GatewaySession::readFrame(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (received_.size() >= 8) {
            // A frame has an 8-byte header with a big-endian payload length in bytes 4-5 and the
            // type in byte 6; for example, bytes 0x01 0x02 give a 258-byte payload, so 266 bytes
            // are needed.
            size_t length = (static_cast<uint8_t>(received_[4]) << 8) | static_cast<uint8_t>(received_[5]);
            if (received_.size() >= 8 + length) {
                CstpFrame frame{static_cast<uint8_t>(received_[6]), received_.substr(8, length)};
                received_.erase(0, 8 + length);
                return frame;
            }
        }
        // The remaining time is recomputed on each pass, so several partial reads together still
        // stay within timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(left)) return std::nullopt;
    }
}

// The descriptor stays open; serve closes it after the script returns.
void GatewaySession::drop() { ::shutdown(fd_, SHUT_RDWR); }

ScriptedGateway::ScriptedGateway(const std::string& certFile, const std::string& keyFile) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("gateway certificate not usable");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the kernel for a free one, which getsockname then reads back into
    // address.
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("gateway cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once every field serve uses is set.
    thread_ = std::thread([this] { serve(); });
}

ScriptedGateway::~ScriptedGateway() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
    SSL_CTX_free(ctx_);
}

void ScriptedGateway::addScript(Script script, bool silent) {
    std::lock_guard lock(mutex_);
    scripts_.emplace_back(std::move(script), silent);
}

void ScriptedGateway::serve() {
    while (!stopping_) {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        // Counted before the script check, so connections closed for lack of a script are counted
        // as well.
        ++accepted_;
        std::pair<Script, bool> script;
        {
            std::lock_guard lock(mutex_);
            if (next_ < scripts_.size()) script = scripts_[next_++];
        }
        // An empty std::function means no script was left for this connection.
        if (!script.first) {
            ::close(fd);
            continue;
        }
        SSL* ssl = nullptr;
        if (!script.second) {
            ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ::close(fd);
                continue;
            }
        }
        GatewaySession session(fd, ssl);
        // The script runs on the accept thread, so the next connection waits until it returns.
        script.first(session);
        if (ssl) SSL_free(ssl);
        ::close(fd);
    }
}

std::string ScriptedGateway::okResponse(const std::vector<std::string>& headers) {
    std::string response = "HTTP/1.1 200 CONNECTED\r\n";
    for (const auto& header : headers) response += header + "\r\n";
    // The final empty line ends the header block.
    return response + "\r\n";
}

}  // namespace testsupport
