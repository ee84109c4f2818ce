/*
 * Checks the CSTP framing and session-setup helpers. buildFrame and parseFrames round-trip frames
 * over a byte stream, and parseFrames reports how many bytes it consumed so the caller keeps any
 * unfinished tail for the next pass. buildConnectRequest, webvpnCookie and parseHeaders produce
 * and read the text exchanged while the tunnel is being set up. They fill a SessionInfo, which
 * sessionLogLine renders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "engines/cstp_codec.h"
#include "engines/cstp_session.h"

namespace vpnhost::cstp {
namespace {

using ::testing::ElementsAre;

// Writes each byte as two lower-case hex digits, high nibble first, so exact frame bytes can be
// compared as readable text.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Adapts a std::string to parseFrames' pointer-and-length interface.
ParseResult parse(const std::string& bytes) {
    return parseFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(CstpFrames, ExactBytesOfTheFramesTheClientSends) {
    EXPECT_EQ(hex(buildFrame(kKeepalive)), "5354460100000700");
    EXPECT_EQ(hex(buildFrame(kDpdResponse, "\x01\x02\x03\x04")), "535446010004040001020304");
    std::string packet(1300, 'p');
    auto frame = buildFrame(kData, packet);
    // A 1300-byte payload gives a 1308-byte frame, so every frame is an 8-byte header followed by
    // its payload.
    EXPECT_EQ(frame.size(), 1308u);
    EXPECT_EQ(hex(frame.substr(0, 8)), "5354460105140000");
}

TEST(CstpFrames, CutsFramesSkipsGarbageAndKeepsThePartialTail) {
    const std::string one = buildFrame(kData, "\x45\x01");
    const std::string two = buildFrame(kData, "\x45\x02\x03");
    const std::string dpd = buildFrame(kDpdRequest, "abcd");
    const std::string partial = buildFrame(kData, "\x45\x04\x05\x06").substr(0, 5);
    // The stream holds three junk bytes, a 2-byte data frame, an empty keepalive, an empty data
    // frame, a DPD request and a 3-byte data frame. It ends with a 9-byte frame of unknown type
    // 0x42 and the first 5 bytes of another frame.
    auto result = parse("xyz" + one + buildFrame(kKeepalive) + buildFrame(kData) + dpd + two +
                        buildFrame(0x42, "?") + partial);
    EXPECT_THAT(result.packets, ElementsAre(Packet{0x45, 1}, Packet{0x45, 2, 3}));
    EXPECT_THAT(result.dpdRequests, ElementsAre("abcd"));
    EXPECT_EQ(result.dataBytes, 5u) << "an empty data frame counts nothing";
    EXPECT_FALSE(result.disconnect);
    // consumed covers the junk, every complete frame and the skipped unknown frame. It stops
    // before the 5-byte partial frame so later bytes can complete it. dataBytes is 2 + 3 = 5.
    EXPECT_EQ(result.consumed, 3 + one.size() + 8 + 8 + dpd.size() + two.size() + 9);
}

TEST(CstpFrames, DisconnectEndsThePass) {
    const std::string data = buildFrame(kData, "\x45\x09");
    const std::string disconnect = buildFrame(kDisconnect, "\xb0");
    auto result = parse(disconnect + data);
    EXPECT_TRUE(result.disconnect);
    EXPECT_TRUE(result.packets.empty()) << "frames behind a disconnect are not delivered";
    // consumed stops right after the disconnect frame, so the data frame behind it stays in the
    // caller's buffer.
    EXPECT_EQ(result.consumed, disconnect.size());
}

TEST(CstpFrames, ThousandsOfRandomFramesFedOneByteAtATime) {
    std::mt19937 random(20261215);
    std::vector<std::string> sent;
    std::string stream;
    for (int i = 0; i < 3000; ++i) {
        // Payloads of 1 to 1600 random bytes mean that, fed one byte at a time, frame boundaries
        // fall at every possible offset of header and payload.
        std::string payload(random() % 1600 + 1, '\0');
        for (auto& c : payload) c = static_cast<char>(random());
        sent.push_back(payload);
        stream += buildFrame(kData, payload);
    }
    std::string buffer;
    std::vector<std::string> received;
    for (char c : stream) {
        buffer.push_back(c);
        auto result = parse(buffer);
        for (auto& packet : result.packets) received.emplace_back(packet.begin(), packet.end());
        // This mirrors how a reader uses the result: drop what was consumed and keep the rest for
        // the next pass. An empty buffer at the end shows no frame was stranded.
        buffer.erase(0, result.consumed);
    }
    EXPECT_TRUE(buffer.empty());
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST(CstpSession, ConnectRequestLinesInOrder) {
    // The default port 443 leaves Host without a port. Any other port is appended, as the second
    // expectation shows for 8443.
    EXPECT_EQ(buildConnectRequest("gw.example.com", 443, "webvpn=ABC", "laptop"),
              "CONNECT /CSCOSSLC/tunnel HTTP/1.1\r\n"
              "Host: gw.example.com\r\n"
              "User-Agent: AnyConnect CiscoVPNAgent for Windows 4.10.05095\r\n"
              "Cookie: webvpn=ABC\r\n"
              "X-CSTP-Version: 1\r\n"
              "X-CSTP-Hostname: laptop\r\n"
              "X-CSTP-MTU: 1399\r\n"
              "X-CSTP-Address-Type: IPv4\r\n"
              "X-CSTP-Base-MTU: 1500\r\n"
              "X-CSTP-Full-IPv6-Capability: false\r\n"
              "\r\n");
    EXPECT_NE(buildConnectRequest("gw.example.com", 8443, "x", "h").find("\r\nHost: gw.example.com:8443\r\n"),
              std::string::npos);
}

TEST(CstpSession, CookieHeaderTakesTheWebvpnPiece) {
    struct Case {
        std::string cookie, want;
    } cases[] = {
        {"webvpn=ABC+/=", "webvpn=ABC+/="},
        {"webvpncontext=x ;  webvpn=ABC== ; other=1", "webvpn=ABC=="},
        {"\twebvpn=Z\t", "webvpn=Z"},
        {"barevalue", "barevalue"},
        {"webvpnc=1; a=2", "webvpnc=1; a=2"},
    };
    // Only the piece named exactly "webvpn" is picked from a cookie list, with spaces and tabs
    // trimmed. A value without that piece, or whose name merely starts with webvpn, is passed
    // through whole.
    for (const auto& c : cases) EXPECT_EQ(webvpnCookie(c.cookie), c.want) << c.cookie;
}

TEST(CstpSession, HeadersFillTheSession) {
    SessionInfo info;
    auto error = parseHeaders(
        "HTTP/1.1 200 CONNECTED\r\nX-CSTP-Address: 192.168.10.7\r\nX-CSTP-Netmask: 255.255.255.0\r\n"
        "X-CSTP-DNS: 10.0.0.53\r\nX-CSTP-DNS:\t10.0.0.54 \r\nX-CSTP-MTU: 1300\r\nX-CSTP-Keepalive: 0\r\n"
        "x-cstp-address: 1.1.1.1\r\nX-CSTP-DPD: 30\r\nno colon here\r\nX-CSTP-Address:\xC2\xA0" "192.168.10.8",
        info);
    EXPECT_FALSE(error);
    EXPECT_EQ(info.tunnelIp, "192.168.10.8") << "the last one wins, lower-case names are ignored";
    EXPECT_EQ(info.tunnelPrefix, 24);
    EXPECT_EQ(info.mtu, 1300);
    EXPECT_EQ(info.keepaliveInterval, 0);
    EXPECT_THAT(info.dns, ElementsAre("10.0.0.53", "10.0.0.54"));
    EXPECT_EQ(sessionLogLine(info), "CSTP OK ip=192.168.10.8/24 mtu=1300 dns=[\"10.0.0.53\", \"10.0.0.54\"]");
}

TEST(CstpSession, DefaultsAndRefusals) {
    SessionInfo info;
    info.tunnelIp = "10.1.1.1";  // from an earlier session
    // The values are unparsable and there is no address header. The earlier tunnelIp survives, MTU
    // and keepalive take the defaults 1399 and 20, and the missing netmask gives prefix 32.
    EXPECT_FALSE(parseHeaders("HTTP/1.1 200 OK\r\nX-CSTP-MTU: big\r\nX-CSTP-Keepalive: soon", info));
    EXPECT_EQ(info.tunnelIp, "10.1.1.1");
    EXPECT_EQ(info.tunnelPrefix, 32);
    EXPECT_EQ(info.mtu, 1399);
    EXPECT_EQ(info.keepaliveInterval, 20);
    // A non-200 status line is quoted in the rejection text; an empty response quotes nothing
    // after the colon.
    EXPECT_EQ(parseHeaders("HTTP/1.1 401 Unauthorized\r\nX-Reason: cookie", info),
              "SSL_CSTP_CONNECT_REJECTED: HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(parseHeaders("", info), "SSL_CSTP_CONNECT_REJECTED: ");
    // Invalid UTF-8 in an otherwise good response is a decode failure, distinct from a rejection.
    EXPECT_EQ(parseHeaders("HTTP/1.1 200 OK\r\nX: \xFF", info), "CSTP_HEADER_DECODE_FAILED");
}

}  // namespace
}  // namespace vpnhost::cstp
