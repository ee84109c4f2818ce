// Endpoint resolution: the DNS message byte for byte, answers of every shape, DoH and UDP DNS
// against servers inside the test.
#include "core/services/endpoint_resolver.h"

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtEndian>

#include "support/await_task.h"
#include "support/scripted_http_server.h"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testsupport::awaitTask;

// Lets each DNS message below be written as hex digits instead of byte arrays.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Header, one question for "a.b" and the given answer records.
QByteArray answer(quint16 id, quint16 count, const QByteArray& records) {
    QByteArray message = hex("00008180000100000000000001610162000001 0001");
    message = hex("0000818000010000000000000161016200") + hex("00010001");
    // DNS header fields are big-endian: the ID sits in bytes 0-1 and the answer count in bytes
    // 6-7. Patching both lets a test fake a mismatched ID or claim more records than it appends.
    qToBigEndian<quint16>(id, message.data());
    qToBigEndian<quint16>(count, message.data() + 6);
    return message + records;
}

const QByteArray kCnameCompressed = hex("c00c000500010000003c0004c00cc00c");  // CNAME, pointer name
const QByteArray kARecord = hex("c00c000100010000003c00040a4d0001");        // 10.77.0.1

// Pins the exact wire form of a query for a fixed ID, so any change to flags, label encoding or
// question type shows up as a hex difference.
TEST(DnsMessages, QueryBytes) {
    EXPECT_EQ(EndpointResolver::buildQuery("vpn.example.com", 0x1234).toHex(),
              "1234010000010000000000000376706e076578616d706c6503636f6d0000010001");
}

// parseAResponse reports every rejection as nullopt rather than throwing: a mismatched ID, a
// record cut short after 12 bytes, a message too short to hold a header, and an answer section
// holding only the CNAME constant.
TEST(DnsMessages, AnswerParsing) {
    EXPECT_EQ(EndpointResolver::parseAResponse(answer(7, 1, kARecord), 7), "10.77.0.1");
    // The count is 2, so the parser must step over the CNAME record, whose owner is a compressed
    // name, before it reaches the A record.
    EXPECT_EQ(EndpointResolver::parseAResponse(answer(7, 2, hex("c00c000500010000003c0002c00c") + kARecord), 7),
              "10.77.0.1") << "CNAME with a compressed name first";
    EXPECT_EQ(EndpointResolver::parseAResponse(answer(7, 1, kARecord), 8), std::nullopt) << "wrong ID";
    EXPECT_EQ(EndpointResolver::parseAResponse(answer(7, 1, kARecord.left(12)), 7), std::nullopt) << "cut off";
    EXPECT_EQ(EndpointResolver::parseAResponse(hex("0007"), 7), std::nullopt);
    EXPECT_EQ(EndpointResolver::parseAResponse(answer(7, 1, kCnameCompressed.left(16)), 7), std::nullopt);
}

// Addresses already in literal form, IPv4 or IPv6, come back as given without using the DoH
// endpoint or UDP server passed in. queryServer gives nullopt for a server that is a name rather
// than an address.
TEST(EndpointResolution, LiteralsComeBackWithoutAQuery) {
    EndpointResolver resolver;
    EXPECT_EQ(awaitTask(resolver.resolve("10.1.2.3", {"http://127.0.0.1:1/"}, {"127.0.0.1"})), "10.1.2.3");
    EXPECT_EQ(awaitTask(resolver.resolve("::1", {}, {})), "::1");
    EXPECT_EQ(awaitTask(resolver.queryServer("vpn.example", "dns.example")), std::nullopt) << "a named server is skipped";
}

// Endpoints are tried in list order: the unparsable URL and the one answering 500 are passed over.
// The third answers in JSON with a CNAME followed by an A record, and the A record's data is the
// result.
TEST(EndpointResolution, DohTriesEndpointsInOrderAndKeepsTheirQueries) {
    testsupport::ScriptedHttpServer failing, working;
    failing.answer(500, "");
    working.answer(200, R"({"Status":0,"Answer":[{"name":"vpn.example","type":5,"data":"edge.example."},
                                                {"name":"edge.example","type":1,"data":"198.51.100.7"}]})");
    EndpointResolver resolver(EndpointResolver::Timing{1000ms, 1000ms, 500ms, 500ms});
    auto address = awaitTask(resolver.viaDoh("vpn.example", {"not a url", failing.baseUrl() + "/dns-query",
                                                             working.baseUrl() + "/resolve?ct=json&type=AAAA"}));
    EXPECT_EQ(address, "198.51.100.7");
    // The request keeps the endpoint's own ct=json parameter and places the queried name before
    // the type parameter. The Accept header names both JSON media types.
    const QByteArray path = working.requests().front().path;
    EXPECT_TRUE(path.startsWith("/resolve?ct=json&name=vpn.example&type=A")) << path.toStdString();
    EXPECT_EQ(working.requests().front().headers.value("accept"), "application/dns-json, application/json");
}

// A DNS server on loopback that answers each query through a function of the query.
class UdpDnsServer {
public:
    // Binding to port 0 lets the system choose a free loopback port, which port() reads back.
    // Every datagram is counted in queries, even when the reply function returns nothing and no
    // answer is sent.
    explicit UdpDnsServer(std::function<QByteArray(const QByteArray&)> reply) : reply_(std::move(reply)) {
        socket_.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] {
            while (socket_.hasPendingDatagrams()) {
                auto datagram = socket_.receiveDatagram();
                ++queries;
                const auto out = reply_(datagram.data());
                // An empty reply means silence, which is how a test drives the resolver into its
                // wait-and-give-up path.
                if (!out.isEmpty()) socket_.writeDatagram(out, datagram.senderAddress(), datagram.senderPort());
            }
        });
    }
    quint16 port() const { return socket_.localPort(); }
    int queries = 0;

private:
    QUdpSocket socket_;
    std::function<QByteArray(const QByteArray&)> reply_;
};

// viaUdp passes over the named server and asks only the loopback one, as the single counted query
// shows. A reply whose ID differs only in its lowest bit is ignored, and a silent server ends in
// nullopt once the wait runs out rather than in an error.
TEST(EndpointResolution, UdpDnsChecksTheIdAndGivesUpQuietly) {
    UdpDnsServer good([](const QByteArray& query) {
        return answer(qFromBigEndian<quint16>(query.constData()), 1, kARecord);
    });
    // The second constructor argument sends the resolver's UDP queries to this server's port.
    EndpointResolver resolver(EndpointResolver::Timing{500ms, 500ms, 500ms, 500ms}, good.port());
    EXPECT_EQ(awaitTask(resolver.viaUdp("a.b", {"dns.example", "127.0.0.1"})), "10.77.0.1");
    EXPECT_EQ(good.queries, 1);

    UdpDnsServer wrongId([](const QByteArray& query) {
        return answer(qFromBigEndian<quint16>(query.constData()) ^ 1, 1, kARecord);
    });
    EndpointResolver other(EndpointResolver::Timing{500ms, 500ms, 500ms, 500ms}, wrongId.port());
    EXPECT_EQ(awaitTask(other.queryServer("a.b", "127.0.0.1")), std::nullopt);

    UdpDnsServer silent([](const QByteArray&) { return QByteArray(); });
    EndpointResolver waiting(EndpointResolver::Timing{500ms, 500ms, 300ms, 500ms}, silent.port());
    EXPECT_EQ(awaitTask(waiting.queryServer("a.b", "127.0.0.1")), std::nullopt);
}

// With no DoH endpoints and no UDP servers, resolve falls back to the system resolver. localhost
// resolves, and a name under the reserved .invalid domain gives nullopt instead of throwing.
TEST(EndpointResolution, SystemResolverIsTheLastSource) {
    EndpointResolver resolver(EndpointResolver::Timing{300ms, 300ms, 300ms, 3000ms});
    EXPECT_EQ(awaitTask(resolver.resolve("localhost", {}, {})), "127.0.0.1");
    EXPECT_EQ(awaitTask(resolver.resolve("name.invalid", {}, {})), std::nullopt);
}

}  // namespace
}  // namespace talvoren
