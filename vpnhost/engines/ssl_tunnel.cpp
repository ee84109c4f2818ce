/*
 * Runs a CSTP tunnel over TLS on one dedicated asio thread. start posts the server, port and
 * cookie onto that thread, where openCstp resolves IPv4 addresses, connects to each in turn under
 * a timeout, handshakes, sends CONNECT and reads headers up to the blank line. established stores
 * the parsed SessionInfo under sharedMutex and reports success once; startForwarding then moves
 * frames between TLS and the interface. A data-plane failure gets one automatic reconnect with the
 * saved cookie before onDead fires. stop sets teardown and posts the cancellation of everything
 * pending, so the loop thread can end.
 */
#include "engines/ssl_tunnel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <net/if.h>
#endif

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <deque>
#include <mutex>
#include <thread>

#include "engines/cstp_codec.h"
#include "engines/tls_channel.h"
#include "platform/daemon_log.h"
#include "platform/one_shot.h"
#include "platform/system_log.h"
#include "platform/thread_name.h"
#include "tunnel/net_text.h"

namespace vpnhost {

namespace {

using Tcp = asio::ip::tcp;

// Headers are read in 8 KiB steps and refused after 16 KiB without a blank line; data reads take
// up to 64 KiB at a time.
constexpr size_t kHeaderReceiveBytes = 8192;
constexpr size_t kHeaderLimitBytes = 16384;
constexpr size_t kDataReceiveBytes = 65536;
// Frames waiting for the gateway beyond this are dropped as a congested router would, so a
// stalled gateway cannot make the daemon buffer without bound.
constexpr size_t kMaxQueuedBytes = 4 << 20;

std::string machineName() {
    char name[256] = {};
    // gethostname gets one byte less than the zeroed array, so the last byte always terminates the
    // name, even a truncated one.
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}


// One TLS connection to the gateway; a reconnect builds a new one, so late events of an old
// connection can be told apart and ignored.
struct Connection {
    Connection(asio::io_context& io, SSL_CTX* tls)
        : channel(std::make_shared<TlsChannel>(io, tls)), connectTimer(io) {}

    std::shared_ptr<TlsChannel> channel;
    asio::steady_timer connectTimer;
    // timedOut tells a socket closed by the connect timer apart from other aborts; closedByUs
    // silences the cancellations that follow close().
    bool timedOut = false;
    bool closedByUs = false;
    std::string headers;  // the response so far, until its blank line

    void close() {
        closedByUs = true;
        connectTimer.cancel();
        channel->close();
    }
};

}  // namespace

// Holds all engine state; shared ownership lets posted handlers and the detached loop thread keep
// it alive after the SslTunnel handle is gone.
struct SslTunnel::Core : std::enable_shared_from_this<Core> {
    Core(std::shared_ptr<TunnelDevice> device, Options opts)
        : utun(std::move(device)),
          options(std::move(opts)),
          tls(asio::ssl::context::tls_client),
          resolver(io),
          keepaliveTimer(io),
          work(asio::make_work_guard(io)) {
        // The system's trust store (SSL_CERT_FILE and SSL_CERT_DIR are honoured).
        tls.set_default_verify_paths();
        // Peer verification fails the handshake on a certificate the trust store does not vouch
        // for; the name or IP to match is set per connection in openCstp.
        tls.set_verify_mode(asio::ssl::verify_peer);
    }

    // ---- fields touched only on the engine's thread
    std::shared_ptr<TunnelDevice> utun;
    Options options;
    asio::io_context io;
    asio::ssl::context tls;
    Tcp::resolver resolver;
    asio::steady_timer keepaliveTimer;
    // The work guard keeps io.run() from returning while nothing is pending; stop resets it so the
    // loop can end.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::shared_ptr<Connection> connection;
    std::string inBuffer;
    std::string frameScratch;  // one outgoing frame at a time
    bool running = false;
    // handlingDead blocks a second failure from being handled while one is handled or its
    // reconnect is in flight.
    bool handlingDead = false;
    bool utunPumpStarted = false;
    int autoReconnects = 0;
    std::string sessionCookie;
    std::string serverHost;
    int serverPort = 443;

    // ---- fields shared with other threads
    std::atomic<bool> teardown{false};
    std::atomic<int64_t> txBytes{0};
    std::atomic<int64_t> rxBytes{0};
    mutable std::mutex sharedMutex;
    cstp::SessionInfo info;  // written here before success is reported, read by the controller
    OnDead onDead;
    SystemLog log{"ssl"};
    std::thread::id loopThread;
    // Set by the loop thread once io.run returns; the destructor waits on it.
    std::shared_ptr<OneShot<bool>> loopFinished = std::make_shared<OneShot<bool>>();

    // ---- session establishment

    // Reports at most once per connection attempt; nothing once the engine is stopped.
    static Completion once(Completion completion) {
        // The flag is shared by every copy of the returned function, so copies handed down the
        // connect chain still report only once.
        auto done = std::make_shared<bool>(false);
        return [done, completion = std::move(completion)](std::optional<std::string> error) {
            if (*done) return;
            *done = true;
            completion(std::move(error));
        };
    }

    std::optional<std::string> physicalNetworkInterface() {
        // Without a path monitor factory the socket is left unbound to any interface.
        if (!options.pathMonitors) return std::nullopt;
        auto monitor = options.pathMonitors();
        auto chosen = std::make_shared<OneShot<std::optional<std::string>>>();
        monitor->start([chosen](const PathUpdate& path) { chosen->set(firstPhysicalInterface(path)); },
                       "vpn.cstp.path");
        // The engine thread blocks here for up to interfaceWait; a timeout, or an update with no
        // physical interface, leaves the socket unbound.
        auto result = chosen->waitFor(options.interfaceWait);
        monitor->cancel();
        return result.value_or(std::nullopt);
    }

    void openCstp(const std::string& cookie, Completion completion) {
        auto report = once(std::move(completion));
        auto iface = physicalNetworkInterface();
        if (iface) logLine("CSTP bind iface=" + *iface);

        auto conn = std::make_shared<Connection>(io, tls.native_handle());
        // Replacing connection makes every callback of the previous connection see conn !=
        // connection and stay silent.
        connection = conn;
        SSL* ssl = conn->channel->ssl();
        asio::error_code parsed;
        (void)asio::ip::make_address(serverHost, parsed);  // an IP literal or a name
        // A successful parse means serverHost is an IP literal: the certificate must then carry
        // that IP and no SNI is sent, while a name gets both SNI and a hostname check.
        if (!parsed) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverHost.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, serverHost.c_str());  // SNI
            SSL_set1_host(ssl, serverHost.c_str());             // the name the certificate must carry
        }

        auto self = shared_from_this();
        // Only IPv4 addresses are requested, matching the IPv4-only session.
        resolver.async_resolve(
            Tcp::v4(), serverHost, std::to_string(serverPort),
            [self, conn, iface, cookie, report](const std::error_code& error, Tcp::resolver::results_type results) {
                if (self->connectionGone(conn, error, report)) return;
                if (error) return report("SSL_TLS_HANDSHAKE_FAILED: " + error.message());
                std::vector<Tcp::endpoint> endpoints;
                for (const auto& entry : results) endpoints.push_back(entry.endpoint());
                self->connectTo(conn, std::move(endpoints), 0, iface, cookie, report);
            });
    }

    // True when the attempt should say nothing more: its connection was replaced or closed by
    // the engine itself. A cancellation nobody asked for is reported.
    bool connectionGone(const std::shared_ptr<Connection>& conn, const std::error_code& error,
                        const Completion& report) {
        if (teardown) return true;
        if (conn != connection) return true;
        // The connect timer also surfaces as operation_aborted because it closes the socket;
        // timedOut lets that case fall through, so the caller tries the next address or reports a
        // timeout.
        if (error == asio::error::operation_aborted && !conn->timedOut) {
            if (!conn->closedByUs) report("SSL_TLS_CANCELLED");
            return true;
        }
        return false;
    }

    void connectTo(std::shared_ptr<Connection> conn, std::vector<Tcp::endpoint> endpoints, size_t index,
                   std::optional<std::string> iface, std::string cookie, Completion report) {
        if (index >= endpoints.size()) {
            return report("SSL_TLS_HANDSHAKE_FAILED: no address for " + serverHost);
        }
        auto& socket = conn->channel->socket();
        std::error_code error;
        // Each address starts from a freshly opened socket, so the options and interface binding
        // below are applied again for every attempt.
        socket.close(error);
        socket.open(Tcp::v4(), error);
        if (error) return report("SSL_TLS_HANDSHAKE_FAILED: " + error.message());
        // A failure to set no-delay is not treated as fatal.
        socket.set_option(Tcp::no_delay(true), error);
#if defined(SO_BINDTODEVICE)
        // The socket is pinned to the chosen physical interface, SO_BINDTODEVICE on Linux and
        // IP_BOUND_IF on macOS, and the result of setsockopt is not checked.
        if (iface) {
            ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_BINDTODEVICE, iface->c_str(),
                         static_cast<socklen_t>(iface->size()));
        }
#elif defined(IP_BOUND_IF)
        if (iface) {
            unsigned index = ::if_nametoindex(iface->c_str());
            ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BOUND_IF, &index, sizeof index);
        }
#endif
        // Cleared per address, so a timeout on one address does not mark the next attempt.
        conn->timedOut = false;
        conn->connectTimer.expires_after(options.connectTimeout);
        // Firing closes the socket, which aborts async_connect; timedOut marks that abort as a
        // timeout rather than a cancellation.
        conn->connectTimer.async_wait([conn](const std::error_code& error) {
            if (error) return;
            conn->timedOut = true;
            std::error_code ignored;
            conn->channel->socket().close(ignored);
        });
        auto self = shared_from_this();
        socket.async_connect(endpoints[index], [self, conn, endpoints, index, iface, cookie,
                                                report](const std::error_code& error) {
            conn->connectTimer.cancel();
            if (self->connectionGone(conn, error, report)) return;
            if (error) {
                // A failed address moves on to the next one; only the last failure is reported,
                // named a timeout when the timer fired.
                if (index + 1 < endpoints.size()) {
                    return self->connectTo(conn, endpoints, index + 1, iface, cookie, report);
                }
                return report("SSL_TLS_HANDSHAKE_FAILED: " +
                              (conn->timedOut ? std::string("connection timed out") : error.message()));
            }
            self->handshake(conn, cookie, report);
        });
    }

    void handshake(std::shared_ptr<Connection> conn, std::string cookie, Completion report) {
        auto self = shared_from_this();
        conn->channel->asyncHandshake([self, conn, cookie, report](const TlsChannel::Failure& failure) {
            if (self->connectionGone(conn, failure.code, report)) return;
            if (failure) return report("SSL_TLS_HANDSHAKE_FAILED: " + failure.text);
            self->sendConnect(conn, cookie, report);
        });
    }

    void sendConnect(std::shared_ptr<Connection> conn, const std::string& cookie, Completion report) {
        // A connection replaced before this point still reports, as no_conn, unlike the silent
        // checks inside callbacks.
        if (connection != conn) return report("no_conn");
        const auto request = cstp::buildConnectRequest(serverHost, serverPort, cstp::webvpnCookie(cookie),
                                                       machineName());
        conn->channel->queueRecord(request.data(), request.size());
        auto self = shared_from_this();
        conn->channel->flush([self, conn, report](const TlsChannel::Failure& failure) {
            if (self->connectionGone(conn, failure.code, report)) return;
            if (failure) return report("CSTP_SEND_FAILED: " + failure.text);
            self->readHeaders(conn, report);
        });
    }

    void readHeaders(std::shared_ptr<Connection> conn, Completion report) {
        if (connection != conn) return report("no_conn");
        auto self = shared_from_this();
        // The response grows in conn->headers across reads, and the blank-line search runs over
        // everything gathered so far.
        conn->channel->asyncRead(conn->headers, kHeaderReceiveBytes, [self, conn, report](const TlsChannel::Failure& failure) {
            if (self->teardown || conn != self->connection) return;
            if (failure.code == asio::error::operation_aborted) {
                if (!conn->closedByUs) report("SSL_TLS_CANCELLED");
                return;
            }
            const auto end = conn->headers.find("\r\n\r\n");
            if (end == std::string::npos) {
                // With no blank line yet: an error or end of stream ends the attempt, 16 KiB of
                // headers is too many, and otherwise another read follows.
                if (failure) return report("CSTP_CONNECT_CLOSED");
                if (conn->headers.size() >= kHeaderLimitBytes) return report("CSTP_HEADER_TOO_LARGE");
                return self->readHeaders(conn, report);
            }
            self->established(conn, end, report);
        });
    }

    void established(const std::shared_ptr<Connection>& conn, size_t headerEnd, const Completion& report) {
        cstp::SessionInfo parsed;
        {
            std::lock_guard lock(sharedMutex);
            parsed = info;  // fields no header names keep their earlier values
        }
        if (auto error = cstp::parseHeaders(conn->headers.substr(0, headerEnd), parsed)) {
            return report(*error);
        }
        {
            std::lock_guard lock(sharedMutex);
            info = parsed;
        }
        logLine(cstp::sessionLogLine(parsed));
        log.info("CSTP OK ip=" + parsed.tunnelIp + "/" + std::to_string(parsed.tunnelPrefix) +
                 " mtu=" + std::to_string(parsed.mtu));
        running = true;
        // Skipping four bytes drops the CRLFCRLF; whatever follows is already frame data.
        std::string rest = conn->headers.substr(headerEnd + 4);
        conn->headers.clear();
        // Frames that came with the headers reach the interface before success is reported.
        if (!rest.empty()) {
            inBuffer += rest;
            processFrames();
        }
        report(std::nullopt);
        // A disconnect frame among the early frames clears running through failDataPlane, and
        // forwarding is then not started for this connection.
        if (running) startForwarding();
    }

    // ---- data plane

    void startForwarding() {
        // Keepalives restart with each session, but the interface pump starts once per engine,
        // since a reconnect reuses the same interface reader.
        if (connection && running) receiveInbound(connection);
        startKeepalive();
        if (!utunPumpStarted) {
            utunPumpStarted = true;
            std::weak_ptr<Core> weak = shared_from_this();
            // The interface reader calls back on another thread; each batch is posted onto the
            // engine thread, and the weak pointers let delivery stop quietly once the core is
            // gone.
            utun->startReading([weak](PacketBatch&& batch) {
                auto self = weak.lock();
                if (!self) return;
                asio::post(self->io, [weak, batch = std::move(batch)] {
                    if (auto core = weak.lock()) core->sendDataFrames(batch);
                });
            });
        }
        logLine("CSTP forwarding started");
    }

    void receiveInbound(std::shared_ptr<Connection> conn) {
        auto self = shared_from_this();
        conn->channel->asyncRead(inBuffer, kDataReceiveBytes, [self, conn](const TlsChannel::Failure& failure) {
            // Completions of a replaced connection, or after the data plane stopped, are ignored.
            if (!self->running || conn != self->connection) return;
            // Bytes that came with the end of the stream are still delivered.
            self->processFrames();
            if (!failure) {
                if (self->connection == conn && self->running) self->receiveInbound(conn);
                return;
            }
            if (!self->running || conn != self->connection) return;  // a disconnect frame came first
            logLine("CSTP inbound closed err=" + failure.text);
            self->failDataPlane("CSTP_INBOUND_CLOSED");
        });
    }

    void processFrames() {
        // Fewer bytes than a frame header cannot hold a complete frame.
        if (inBuffer.size() < cstp::kHeaderBytes) return;
        auto parsed = cstp::parseFrames(reinterpret_cast<const uint8_t*>(inBuffer.data()), inBuffer.size());
        // Each DPD request is echoed in a response frame with the same payload.
        for (const auto& payload : parsed.dpdRequests) sendControl(cstp::kDpdResponse, payload);
        // Erasing only the consumed bytes keeps a partial trailing frame at the front for the next
        // read.
        inBuffer.erase(0, parsed.consumed);
        rxBytes.fetch_add(static_cast<int64_t>(parsed.dataBytes), std::memory_order_relaxed);
        if (!parsed.packets.empty()) utun->writePackets(parsed.packets);
        if (parsed.disconnect) failDataPlane("CSTP_SERVER_DISCONNECT");
    }

    // Every frame is a TLS record of its own (gateways read one frame per record); the frames
    // of one interface batch still leave in one socket write.
    void sendDataFrames(const PacketBatch& packets) {
        if (!running || !connection || packets.empty()) return;
        auto& channel = *connection->channel;
        int64_t sent = 0;
        for (const auto& packet : packets) {
            // Empty packets and packets too long for the 16-bit length field are skipped, never
            // split.
            if (packet.empty() || packet.size() > cstp::kMaxPayload) continue;
            // The top four bits of the first byte are the IP version; version 6 packets are
            // dropped.
            if ((packet[0] >> 4) == 6) continue;  // the session carries IPv4 only
            // Once 4 MiB waits on the channel the rest of the batch is dropped, and txBytes counts
            // only the payload bytes that were queued.
            if (channel.pendingBytes() >= kMaxQueuedBytes) break;
            frameScratch.clear();
            cstp::appendFrame(frameScratch, cstp::kData, packet.data(), packet.size());
            channel.queueRecord(frameScratch.data(), frameScratch.size());
            sent += static_cast<int64_t>(packet.size());
        }
        txBytes.fetch_add(sent, std::memory_order_relaxed);
        channel.flush();  // send errors show on the receive side
    }

    void sendControl(uint8_t type, const std::string& payload) {
        if (!connection) return;
        const auto frame = cstp::buildFrame(type, payload);
        connection->channel->queueRecord(frame.data(), frame.size());
        connection->channel->flush();
    }

    void startKeepalive() {
        keepaliveTimer.cancel();
        // A non-positive interval turns keepalives off.
        if (info.keepaliveInterval <= 0) return;
        scheduleKeepalive(std::chrono::seconds(info.keepaliveInterval));
    }

    void scheduleKeepalive(std::chrono::seconds interval) {
        keepaliveTimer.expires_after(interval);
        std::weak_ptr<Core> weak = shared_from_this();
        keepaliveTimer.async_wait([weak, interval](const std::error_code& error) {
            auto self = weak.lock();
            if (error || !self) return;
            if (self->running) self->sendControl(cstp::kKeepalive, {});
            // The timer re-arms with the same interval even while not running; only cancellation
            // or the loss of the core ends it.
            self->scheduleKeepalive(interval);
        });
    }

    // Closing through Connection::close lets its pending callbacks see closedByUs, and clearing
    // inBuffer keeps bytes of the old stream out of the next one.
    void dropConnection() {
        keepaliveTimer.cancel();
        if (connection) connection->close();
        connection.reset();
        inBuffer.clear();
    }

    void failDataPlane(const std::string& reason) {
        if (teardown || handlingDead) return;
        handlingDead = true;
        running = false;
        dropConnection();
        // Only one reconnect is tried in a row, and only when a cookie was saved; a success resets
        // the count, so a later failure may try again.
        if (autoReconnects < 1 && !sessionCookie.empty()) {
            ++autoReconnects;
            logLine("CSTP auto-reconnect after " + reason + " (attempt " + std::to_string(autoReconnects) + ")");
            std::weak_ptr<Core> weak = shared_from_this();
            openCstp(sessionCookie, [weak, reason](std::optional<std::string> error) {
                auto self = weak.lock();
                if (!self || self->teardown) return;
                if (!error) {
                    logLine("CSTP auto-reconnect OK");
                    self->autoReconnects = 0;
                    // Clearing handlingDead re-arms failure handling for the new connection.
                    self->handlingDead = false;
                } else {
                    self->notifyDead(reason + "; reconnect failed: " + *error);
                }
            });
            return;
        }
        notifyDead(reason);
    }

    void notifyDead(const std::string& reason) {
        if (teardown) return;
        logLine("CSTP dead: " + reason);
        OnDead taken;
        {
            std::lock_guard lock(sharedMutex);
            // onDead is moved out under the lock, so it fires at most once and runs without the
            // mutex held.
            taken = std::move(onDead);
            onDead = nullptr;
        }
        if (taken) taken(reason);
    }
};

SslTunnel::SslTunnel(std::shared_ptr<TunnelDevice> utun, Options options)
    : core_(std::make_shared<Core>(std::move(utun), std::move(options))) {
    // The thread owns the engine's state until its loop has nothing left to do, so the handle
    // can go from any thread, even from one of the engine's own callbacks.
    std::thread loop([core = core_] {
        setCurrentThreadName("vpn.cstp");
        core->io.run();
        core->loopFinished->set(true);
    });
    core_->loopThread = loop.get_id();
    loop.detach();
}

SslTunnel::~SslTunnel() {
    stop();
    // Everything was cancelled, so the loop ends within moments; waiting for it means no
    // engine thread outlives its handle (unless the handle goes on that very thread).
    if (std::this_thread::get_id() != core_->loopThread) {
        // The wait is bounded to two seconds and skipped on the loop thread itself, which cannot
        // leave run while it is inside it.
        core_->loopFinished->waitFor(std::chrono::seconds(2));
    }
}

void SslTunnel::setOnDead(OnDead onDead) {
    std::lock_guard lock(core_->sharedMutex);
    core_->onDead = std::move(onDead);
}

void SslTunnel::start(const ConnectParams& params, const std::string&, Completion completion) {
    const std::string host = params.server.value_or("");
    // A missing port means 443; the range check runs on the 64-bit value before the narrowing
    // cast.
    const int64_t port = params.port.value_or(443);
    const std::string cookie = params.sessionCookie.value_or("");
    if (host.empty()) return completion("SSL_INVALID_SERVER");
    if (cookie.empty()) return completion("CSTP_NO_SESSION_COOKIE");
    if (port < 0 || port > 65535) {
        return completion("SSL_INVALID_PORT: " + std::to_string(port) + " is not a TCP port (0-65535)");
    }
    auto core = core_;
    // State is written only on the engine thread; if stop ran first, this does nothing and the
    // completion is never called.
    asio::post(core->io, [core, host, port, cookie, completion = std::move(completion)]() mutable {
        if (core->teardown) return;
        core->serverHost = host;
        core->serverPort = static_cast<int>(port);
        core->sessionCookie = cookie;
        core->autoReconnects = 0;
        core->openCstp(cookie, std::move(completion));
    });
}

void SslTunnel::stop() {
    auto core = core_;
    // exchange makes stop idempotent: only the first call clears onDead and posts the teardown.
    if (core->teardown.exchange(true)) return;
    {
        std::lock_guard lock(core->sharedMutex);
        // Cleared on the caller's thread at once, so no death report follows stop even before the
        // posted work runs.
        core->onDead = nullptr;
    }
    asio::post(core->io, [core] {
        core->running = false;
        core->resolver.cancel();
        core->dropConnection();
        core->work.reset();  // the loop ends once the cancelled operations have finished
    });
}

cstp::SessionInfo SslTunnel::session() const {
    std::lock_guard lock(core_->sharedMutex);
    return core_->info;
}

// Relaxed atomics give a current count without ordering any other memory.
int64_t SslTunnel::txBytes() const { return core_->txBytes.load(std::memory_order_relaxed); }
int64_t SslTunnel::rxBytes() const { return core_->rxBytes.load(std::memory_order_relaxed); }

}  // namespace vpnhost
