// The CSTP engine against a scripted TLS gateway on loopback, with a datagram socket pair
// standing in for the tunnel device.
#include "engines/ssl_tunnel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "engines/cstp_codec.h"
#include "support/fake_command_runner.h"
#include "support/log_capture.h"
#include "support/scripted_gateway.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace vpnhost {
namespace {

using namespace std::chrono_literals;
using testsupport::GatewaySession;
using testsupport::ScriptedGateway;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A promise the gateway script waits on, so the test decides when a connection ends.
struct Latch {
    std::promise<void> promise;
    // A shared_future lets wait() be const and be called from several gateway scripts at once.
    std::shared_future<void> future = promise.get_future().share();
    void release() {
        // release() can run twice, from a test and then from TearDown. The second set_value throws
        // future_error, which is swallowed.
        try {
            promise.set_value();
        } catch (const std::future_error&) {
        }
    }
    // The bounded default means a script whose latch is never released still returns.
    void wait(std::chrono::milliseconds limit = 10s) const { future.wait_for(limit); }
};

class SslTunnelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir();
        pki = new testsupport::TestPki(dir->path());
        good = new testsupport::TestPki::Issued(pki->issue("gateway", {"localhost"}, {"127.0.0.1"}));
        wrong = new testsupport::TestPki::Issued(pki->issue("other", {"wrong.example"}, {}));
        ::setenv("SSL_CERT_FILE", pki->caFile().c_str(), 1);
    }
    static void TearDownTestSuite() {
        // Issued certificates are deleted before the PKI and the PKI before its directory, the
        // reverse of construction.
        delete good;
        delete wrong;
        delete pki;
        delete dir;
    }

    void SetUp() override { makeEngine(); }

    // A device on a fresh socket pair and an engine on it (replacing earlier ones).
    void makeEngine() {
        // The old engine is stopped before its device socket is closed, so it never works on a
        // closed descriptor.
        if (engine) engine->stop();
        device->closeDevice();
        if (kernel >= 0) ::close(kernel);
        int pair[2];
        // SOCK_SEQPACKET keeps message boundaries, so each recv on kernel returns exactly one
        // datagram the engine wrote.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
        // The device takes one end of the pair under the name utun7; the test keeps the other end
        // as the kernel side.
        device->adoptForTesting(pair[0], "utun7");
        kernel = pair[1];
        SslTunnel::Options options;
        options.pathMonitors = nullptr;  // loopback: no physical interface to bind to
        options.connectTimeout = 2s;
        engine = std::make_unique<SslTunnel>(device, options);
        // onDead runs on engine threads, so deaths are recorded under the mutex.
        engine->setOnDead([this](const std::string& reason) {
            std::lock_guard lock(mutex);
            deaths.push_back(reason);
        });
    }

    void TearDown() override {
        // The latch is released first so blocked scripts return. The engine is destroyed before
        // the gateway is joined, so no client connection is still open when the gateway shuts
        // down.
        finish.release();
        engine.reset();
        gateway.reset();
        device->closeDevice();
        ::close(kernel);
    }

    ConnectParams params(uint16_t port, std::string host = "localhost",
                         std::string cookie = "webvpncontext=1; webvpn=S3cr3t+/=") {
        ConnectParams p;
        p.server = host;
        p.port = port;
        p.sessionCookie = cookie;
        return p;
    }

    // Starts the engine and waits for its report (none within `limit` gives "<silent>").
    std::string startAndWait(const ConnectParams& p, std::chrono::milliseconds limit = 8s) {
        auto report = std::make_shared<std::promise<std::string>>();
        // The promise is shared so a report arriving after the wait has given up still has
        // somewhere to go; success is reported as "ok".
        engine->start(p, "127.0.0.1", [report](std::optional<std::string> error) {
            report->set_value(error.value_or("ok"));
        });
        auto future = report->get_future();
        if (future.wait_for(limit) != std::future_status::ready) return "<silent>";
        return future.get();
    }

    // The gateway lives in the fixture, so its scripts are released before it is joined.
    ScriptedGateway& startGateway(const testsupport::TestPki::Issued& cert) {
        gateway = std::make_unique<ScriptedGateway>(cert.certFile, cert.keyFile);
        return *gateway;
    }

    std::vector<std::string> deathsSoFar() {
        std::lock_guard lock(mutex);
        return deaths;
    }

    // What the engine wrote into the device, one datagram.
    std::optional<std::string> deviceReceived(std::chrono::milliseconds wait = 2s) {
        pollfd p{kernel, POLLIN, 0};
        // A poll with nothing readable within the wait gives nullopt. A failed recv gives an empty
        // string rather than an error.
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        char buffer[4096];
        ssize_t n = ::recv(kernel, buffer, sizeof buffer, 0);
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }

    void deviceSends(const std::string& packet) {
        // Datagrams on the device carry a header from headerFor ahead of the packet; received
        // datagrams are compared after their first 4 bytes.
        auto header = UtunDevice::headerFor(Packet(packet.begin(), packet.end()));
        std::string datagram(header.begin(), header.end());
        datagram += packet;
        ASSERT_GT(::send(kernel, datagram.data(), datagram.size(), 0), 0);
    }

    static std::string okHeaders(int keepalive = 0) {
        return ScriptedGateway::okResponse({"X-CSTP-Address: 10.10.0.5", "X-CSTP-Netmask: 255.255.255.0",
                                            "X-CSTP-DNS: 10.10.0.53", "X-CSTP-DNS: 10.10.0.54",
                                            "X-CSTP-MTU: 1300", "X-CSTP-Keepalive: " + std::to_string(keepalive),
                                            "X-CSTP-DPD: 30"});
    }

    static inline testsupport::TempDir* dir = nullptr;
    static inline testsupport::TestPki* pki = nullptr;
    static inline testsupport::TestPki::Issued* good = nullptr;
    static inline testsupport::TestPki::Issued* wrong = nullptr;

    testsupport::LogCapture log;
    testsupport::FakeCommandRunner runner;
    std::shared_ptr<UtunDevice> device = std::make_shared<UtunDevice>(runner);
    int kernel = -1;
    std::unique_ptr<SslTunnel> engine;
    std::mutex mutex;
    std::vector<std::string> deaths;
    Latch finish;
    std::unique_ptr<ScriptedGateway> gateway;
};

TEST_F(SslTunnelTest, ParameterErrorsAreReportedAtOnce) {
    struct Case {
        ConnectParams p;
        std::string want;
    } cases[] = {
        {ConnectParams{}, "SSL_INVALID_SERVER"},
        {params(443, "gw.example", ""), "CSTP_NO_SESSION_COOKIE"},
        {params(443, "", ""), "SSL_INVALID_SERVER"},
        {params(0, "gw.example"), "<port>"},
    };
    // The port is set after construction because params() takes a uint16_t, which cannot hold
    // 70000.
    cases[3].p.port = 70000;
    cases[3].want = "SSL_INVALID_PORT: 70000 is not a TCP port (0-65535)";
    for (const auto& c : cases) {
        std::optional<std::string> reported;
        // Parameter errors are reported synchronously inside start, so a reference capture of a
        // local is enough here.
        engine->start(c.p, "", [&](std::optional<std::string> error) { reported = error; });
        EXPECT_EQ(reported, c.want) << "reported before start returns";
    }
}

TEST_F(SslTunnelTest, EstablishesForwardsAndAnswersDeadPeerChecks) {
    auto& gateway = startGateway(*good);
    std::promise<std::string> request;
    std::promise<std::optional<testsupport::CstpFrame>> dataFrame, dpdAnswer;
    gateway.addScript([&](GatewaySession& s) {
        request.set_value(s.readRequest());
        // A packet in the same write as the headers.
        s.write(okHeaders() + cstp::buildFrame(cstp::kData, std::string("\x45\x00\x00\x05\x01", 5)));
        dataFrame.set_value(s.readFrame());
        s.write(cstp::buildFrame(cstp::kDpdRequest, "ping"));
        dpdAnswer.set_value(s.readFrame());
        s.write(cstp::buildFrame(cstp::kData, std::string("\x45\x00\x00\x06\x02\x03", 6)));
        finish.wait();
    });

    bool packetBeforeReport = false;
    auto report = std::make_shared<std::promise<std::string>>();
    engine->start(params(gateway.port()), "127.0.0.1", [&, report](std::optional<std::string> error) {
        // A zero-timeout poll on the kernel side shows whether the early packet already reached
        // the device when success is reported.
        pollfd p{kernel, POLLIN, 0};
        packetBeforeReport = ::poll(&p, 1, 0) == 1;
        report->set_value(error.value_or("ok"));
    });
    ASSERT_EQ(report->get_future().get(), "ok");
    EXPECT_TRUE(packetBeforeReport) << "frames that came with the headers reach the device first";

    auto text = request.get_future().get();
    EXPECT_THAT(text, StartsWith("CONNECT /CSCOSSLC/tunnel HTTP/1.1\r\nHost: localhost:" +
                                 std::to_string(gateway.port()) + "\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\nCookie: webvpn=S3cr3t+/=\r\n"));
    auto session = engine->session();
    EXPECT_EQ(session.tunnelIp, "10.10.0.5");
    EXPECT_EQ(session.tunnelPrefix, 24);
    EXPECT_EQ(session.mtu, 1300);
    EXPECT_THAT(session.dns, ::testing::ElementsAre("10.10.0.53", "10.10.0.54"));
    EXPECT_TRUE(log.contains("CSTP OK ip=10.10.0.5/24 mtu=1300 dns=[\"10.10.0.53\", \"10.10.0.54\"]"));
    EXPECT_FALSE(log.contains("S3cr3t")) << "the cookie never reaches the log";

    auto first = deviceReceived();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->substr(4), std::string("\x45\x00\x00\x05\x01", 5));

    // The datagram led by 0x60 is dropped. Only the 100-byte packet is framed, so txBytes comes to
    // exactly 100.
    deviceSends(std::string(60, '\x60'));  // IPv6: not carried
    std::string packet = "\x45" + std::string(99, 'd');
    deviceSends(packet);
    auto frame = dataFrame.get_future().get();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, cstp::kData);
    EXPECT_EQ(frame->payload, packet);
    EXPECT_EQ(engine->txBytes(), 100);

    auto answer = dpdAnswer.get_future().get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, cstp::kDpdResponse);
    EXPECT_EQ(answer->payload, "ping");
    auto second = deviceReceived();
    ASSERT_TRUE(second);
    // rxBytes counts the 5-byte and 6-byte packets from the gateway.
    EXPECT_EQ(engine->rxBytes(), 5 + 6);
    EXPECT_TRUE(deathsSoFar().empty());
}

TEST_F(SslTunnelTest, HeadersArrivingInPiecesAreParsedOnceComplete) {
    auto& gateway = startGateway(*good);
    gateway.addScript([&](GatewaySession& s) {
        s.readRequest();
        std::string response = okHeaders();
        // The filler line goes before the final blank line. The inserted text is 298 minus the
        // response size, bringing the response to 298 bytes. In 100-byte pieces, the end of the
        // headers arrives only with the last piece.
        response.insert(response.size() - 2, "X-Filler: " + std::string(300 - response.size() - 14, 'f') + "\r\n");
        s.writeInPieces(response, 100);
        finish.wait();
    });
    EXPECT_EQ(startAndWait(params(gateway.port())), "ok");
    EXPECT_EQ(engine->session().tunnelIp, "10.10.0.5");
}

TEST_F(SslTunnelTest, EstablishmentFailuresCarryTheirTexts) {
    // Three failures: a 401 status, a connection dropped in the middle of a header, and 16384
    // header bytes with no end, kept open by the latch until the engine gives up.
    struct Case {
        std::string name;
        ScriptedGateway::Script script;
        std::string want;
    } cases[] = {
        {"401", [](GatewaySession& s) { s.readRequest(); s.write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"); },
         "SSL_CSTP_CONNECT_REJECTED: HTTP/1.1 401 Unauthorized"},
        {"closed", [](GatewaySession& s) { s.readRequest(); s.write("HTTP/1.1 200 OK\r\nX-CSTP"); s.drop(); },
         "CSTP_CONNECT_CLOSED"},
        {"endless", [this](GatewaySession& s) { s.readRequest(); s.write("HTTP/1.1 200 OK\r\n" + std::string(16384, 'h')); finish.wait(3s); },
         "CSTP_HEADER_TOO_LARGE"},
    };
    for (auto& c : cases) {
        // makeEngine stops the previous engine and gives this case a fresh device pair.
        // startGateway below replaces the previous gateway.
        SetUp();  // a fresh engine per case
        auto& gateway = startGateway(*good);
        gateway.addScript(c.script);
        EXPECT_EQ(startAndWait(params(gateway.port())), c.want) << c.name;
        engine->stop();
    }
}

TEST_F(SslTunnelTest, CertificateForAnotherHostFailsTheHandshake) {
    auto& gateway = startGateway(*wrong);
    // The script does nothing, because the handshake fails on the certificate name before any
    // request is read.
    gateway.addScript([](GatewaySession&) {});
    auto result = startAndWait(params(gateway.port()));
    EXPECT_THAT(result, StartsWith("SSL_TLS_HANDSHAKE_FAILED: "));
    EXPECT_THAT(result, HasSubstr("hostname mismatch"));
}

TEST_F(SslTunnelTest, RefusedConnectionFailsTheHandshake) {
    uint16_t closedPort;
    {
        ScriptedGateway gone(good->certFile, good->keyFile);
        closedPort = gone.port();
    }
    EXPECT_EQ(startAndWait(params(closedPort)), "SSL_TLS_HANDSHAKE_FAILED: Connection refused");
}

TEST_F(SslTunnelTest, GatewayThatNeverSpeaksTlsGetsNoReportAndStopSilencesIt) {
    auto& gateway = startGateway(*good);
    // The silent gateway never answers the TLS handshake. stop() must end the attempt without a
    // death report or a cancellation log line.
    gateway.addScript([this](GatewaySession&) { finish.wait(5s); }, /*silent=*/true);
    EXPECT_EQ(startAndWait(params(gateway.port()), 1500ms), "<silent>");
    engine->stop();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(deathsSoFar().empty());
    EXPECT_FALSE(log.contains("SSL_TLS_CANCELLED"));
}

TEST_F(SslTunnelTest, KeepalivesFollowTheGatewaysInterval) {
    auto& gateway = startGateway(*good);
    std::promise<std::optional<testsupport::CstpFrame>> keepalive;
    gateway.addScript([&](GatewaySession& s) {
        s.readRequest();
        // With a keepalive interval of 1 second, an empty keepalive frame should arrive within the
        // 3-second read limit.
        s.write(okHeaders(1));
        keepalive.set_value(s.readFrame(3s));
        finish.wait();
    });
    ASSERT_EQ(startAndWait(params(gateway.port())), "ok");
    auto frame = keepalive.get_future().get();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, cstp::kKeepalive);
    EXPECT_EQ(frame->payload, "");
}

TEST_F(SslTunnelTest, DisconnectFrameStopsDeliveryAndReconnectsWithTheSameCookie) {
    auto& gateway = startGateway(*good);
    std::promise<std::string> secondRequest;
    gateway.addScript([&](GatewaySession& s) {
        s.readRequest();
        // A disconnect frame and a data frame arrive in one write. The engine must stop at the
        // disconnect, drop the data frame and reconnect with the same cookie.
        s.write(okHeaders() + cstp::buildFrame(cstp::kDisconnect, "\xb0") +
                cstp::buildFrame(cstp::kData, "\x45\x77"));
        // This keeps the first session open until the client leaves or one second passes.
        s.readFrame(1s);  // until the client leaves
    });
    gateway.addScript([&](GatewaySession& s) {
        secondRequest.set_value(s.readRequest());
        s.write(okHeaders());
        finish.wait();
    });
    ASSERT_EQ(startAndWait(params(gateway.port())), "ok");
    EXPECT_TRUE(log.waitFor("CSTP auto-reconnect OK"));
    EXPECT_TRUE(log.contains("CSTP auto-reconnect after CSTP_SERVER_DISCONNECT (attempt 1)"));
    EXPECT_THAT(secondRequest.get_future().get(), HasSubstr("\r\nCookie: webvpn=S3cr3t+/=\r\n"));
    EXPECT_FALSE(deviceReceived(200ms)) << "the frame behind the disconnect was not delivered";
    EXPECT_TRUE(deathsSoFar().empty());
}

TEST_F(SslTunnelTest, EveryGoodSessionGetsOneReconnectThenTheTunnelDies) {
    auto& gateway = startGateway(*good);
    // Each session is established and then dropped after 200 ms. The second session shows that a
    // successful reconnect earns the next loss one more attempt.
    auto establishThenDrop = [this](GatewaySession& s) {
        s.readRequest();
        s.write(okHeaders());
        std::this_thread::sleep_for(200ms);
        s.drop();
    };
    gateway.addScript(establishThenDrop);
    gateway.addScript(establishThenDrop);  // the reconnect works, then this session is lost too
    gateway.addScript([](GatewaySession& s) {
        s.readRequest();
        s.write("HTTP/1.1 401 Cookie is not acceptable\r\n\r\n");
    });
    ASSERT_EQ(startAndWait(params(gateway.port())), "ok");
    EXPECT_TRUE(log.waitFor("CSTP dead: "));
    // The extra wait makes sure no second death report follows the first.
    std::this_thread::sleep_for(200ms);
    EXPECT_THAT(deathsSoFar(), ::testing::ElementsAre(
        "CSTP_INBOUND_CLOSED; reconnect failed: SSL_CSTP_CONNECT_REJECTED: HTTP/1.1 401 Cookie is not acceptable"));
    int attempts = 0;
    for (const auto& line : log.lines()) {
        if (line == "CSTP auto-reconnect after CSTP_INBOUND_CLOSED (attempt 1)") ++attempts;
        // A gateway that simply drops the connection is logged as closing without an error value.
        if (line.rfind("CSTP inbound closed err=", 0) == 0) {
            EXPECT_EQ(line, "CSTP inbound closed err=nil");
        }
    }
    // Both losses are logged as attempt 1, so the attempt count starts again after each successful
    // reconnect.
    EXPECT_EQ(attempts, 2);
}

TEST_F(SslTunnelTest, StopDuringAReconnectReportsNothing) {
    auto& gateway = startGateway(*good);
    gateway.addScript([](GatewaySession& s) {
        s.readRequest();
        s.write(okHeaders());
        std::this_thread::sleep_for(100ms);
        s.drop();
    });
    // The reconnect meets a silent gateway and hangs in the handshake, so stop() lands during the
    // reconnect.
    gateway.addScript([this](GatewaySession&) { finish.wait(3s); }, /*silent=*/true);
    ASSERT_EQ(startAndWait(params(gateway.port())), "ok");
    ASSERT_TRUE(log.waitFor("CSTP auto-reconnect after CSTP_INBOUND_CLOSED (attempt 1)"));
    engine->stop();
    finish.release();
    // Waiting leaves time for any late report or death to show up before checking that none did.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(deathsSoFar().empty());
    EXPECT_FALSE(log.contains("CSTP dead"));
}

}  // namespace
}  // namespace vpnhost
