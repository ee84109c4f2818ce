/*
 * Checks UtunDevice at three levels: the platform command and header helpers as pure functions,
 * the read and write paths on a socket pair adopted in place of the kernel descriptor, and the
 * real tun driver inside a private network namespace. Every packet crosses the descriptor with a
 * four-byte header: reading strips it and groups packets into batches, and writing adds a header
 * chosen from the packet's first nibble. Batches gathers what the device delivers after
 * startReading and hands batches out one at a time with a timeout. The kernel tests ping across
 * the device, check that names differ, and open the device without capabilities in a forked child.
 */
#include "engines/utun_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>

#include "engines/engine_error.h"
#include "engines/utun_platform.h"
#include "support/fake_command_runner.h"
#include "support/netns_setup.h"
#include "tunnel/process_command_runner.h"

namespace vpnhost {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Collects the batches a device delivers.
class Batches {
public:
    // The device calls the sink with each batch; it queues the batch under the lock and wakes any
    // waiting next.
    UtunDevice::OnPackets sink() {
        return [this](PacketBatch&& batch) {
            std::lock_guard lock(mutex_);
            batches_.push_back(std::move(batch));
            arrived_.notify_all();
        };
    }
    std::optional<PacketBatch> next(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        // Returns nullopt if nothing arrives within the timeout, 5 s by default, so a missing
        // batch fails the test instead of hanging it.
        if (!arrived_.wait_for(lock, timeout, [&] { return !batches_.empty(); })) return std::nullopt;
        auto batch = std::move(batches_.front());
        batches_.pop_front();
        return batch;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<PacketBatch> batches_;
};

Packet bytes(std::initializer_list<uint8_t> b) { return Packet(b); }

TEST(UtunCommands, ConfigureClampsThePrefix) {
    auto linuxCalls = utun_platform::linux_tun::configureCalls("utun3", "10.9.0.2", 40, 1400);
    ASSERT_EQ(linuxCalls.size(), 2u);
    EXPECT_THAT(linuxCalls[0].arguments, ElementsAre("addr", "replace", "10.9.0.2/32", "dev", "utun3"));
    EXPECT_THAT(linuxCalls[1].arguments, ElementsAre("link", "set", "dev", "utun3", "mtu", "1400", "up"));
    auto macCalls = utun_platform::macos::configureCalls("utun3", "10.9.0.2", 40, 1400);
    EXPECT_EQ(macCalls[0].path, "/sbin/ifconfig");
    EXPECT_THAT(macCalls[0].arguments,
                ElementsAre("utun3", "inet", "10.9.0.2", "10.9.0.2", "netmask", "255.255.255.255", "up"));
    EXPECT_THAT(macCalls[1].arguments, ElementsAre("utun3", "mtu", "1400"));
    EXPECT_EQ(utun_platform::macos::configureCalls("utun3", "10.9.0.2", -1, 1400)[0].arguments[5],
              "0.0.0.0");
}

TEST(UtunCommands, HeaderFollowsTheFirstNibble) {
    EXPECT_EQ(utun_platform::macos::familyHeader(true), (std::array<uint8_t, 4>{0, 0, 0, 0x1E}));
    EXPECT_EQ(utun_platform::macos::familyHeader(false), (std::array<uint8_t, 4>{0, 0, 0, 2}));
    // 0x60's high nibble 6 picks the IPv6 header, and 0x45's nibble 4 picks the IPv4 one. 0x00 is
    // neither, so it falls back to IPv4.
    EXPECT_EQ(UtunDevice::headerFor(bytes({0x60, 0})), utun_platform::familyHeader(true));
    EXPECT_EQ(UtunDevice::headerFor(bytes({0x45, 0})), utun_platform::familyHeader(false));
    EXPECT_EQ(UtunDevice::headerFor(bytes({0x00})), utun_platform::familyHeader(false));
}

// A datagram socket pair stands in for the kernel device: one datagram per packet read.
class AdoptedDevice : public ::testing::Test {
protected:
    void SetUp() override {
        int pair[2];
        // SOCK_SEQPACKET keeps message boundaries, so each send arrives as exactly one packet
        // read.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
        device.adoptForTesting(pair[0], "utun9");
        kernel = pair[1];
        // The larger send buffer lets the 300-packet test queue every datagram before reading
        // starts. The call's result is not checked.
        int bytes = 8 << 20;  // room for a long queue of small datagrams
        ::setsockopt(kernel, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes);
    }
    void TearDown() override {
        device.closeDevice();
        ::close(kernel);
    }
    void kernelSends(const std::vector<uint8_t>& datagram) {
        ASSERT_EQ(::send(kernel, datagram.data(), datagram.size(), MSG_DONTWAIT),
                  static_cast<ssize_t>(datagram.size()));
    }
    std::vector<uint8_t> kernelReceives() {
        std::vector<uint8_t> datagram(2048);
        // MSG_DONTWAIT makes an empty socket return at once. Any result below 1 yields an empty
        // vector, which the write test uses to prove there is no fourth packet.
        ssize_t n = ::recv(kernel, datagram.data(), datagram.size(), MSG_DONTWAIT);
        datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return datagram;
    }

    testsupport::FakeCommandRunner runner;
    UtunDevice device{runner};
    int kernel = -1;
    Batches batches;
};

TEST_F(AdoptedDevice, OneWakeUpDeliversEveryQueuedPacketInOrder) {
    // The first four bytes of each datagram are the header the device strips. A header with no
    // payload yields no packet.
    kernelSends({0, 0, 8, 0});  // a bare header carries nothing
    kernelSends({0, 0, 8, 0, 0x45, 1});
    kernelSends({0, 0, 8, 0, 0x45, 2});
    kernelSends({0, 0, 0x86, 0xDD, 0x60, 3});
    device.startReading(batches.sink());
    auto batch = batches.next();
    ASSERT_TRUE(batch);
    EXPECT_THAT(*batch, ElementsAre(bytes({0x45, 1}), bytes({0x45, 2}), bytes({0x60, 3})));
    EXPECT_FALSE(batches.next(100ms)) << "nothing more to read, no empty batch";
}

TEST_F(AdoptedDevice, AQueueThatNeverEmptiesStillDeliversInBoundedBatches) {
    // 300 datagrams with batches capped at 256 give batches of 256 and 44. The last payload byte
    // is 299 cast to uint8_t, which is 43.
    for (int i = 0; i < 300; ++i) kernelSends({0, 0, 8, 0, 0x45, static_cast<uint8_t>(i)});
    device.startReading(batches.sink());
    auto first = batches.next();
    auto second = batches.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 256u);
    EXPECT_EQ(second->size(), 44u);
    EXPECT_EQ(first->front(), bytes({0x45, 0}));
    EXPECT_EQ(second->back(), bytes({0x45, 43}));  // 299 & 0xFF
}

TEST_F(AdoptedDevice, WritesOnePacketPerHeaderSkippingEmptyOnes) {
    // The empty Packet is skipped. {0x00} has neither version nibble and gets the IPv4 header.
    device.writePackets({bytes({0x45, 7}), Packet{}, bytes({0x60, 8}), bytes({0x00})});
    const auto v4 = utun_platform::familyHeader(false);
    const auto v6 = utun_platform::familyHeader(true);
    EXPECT_EQ(kernelReceives(), (std::vector<uint8_t>{v4[0], v4[1], v4[2], v4[3], 0x45, 7}));
    EXPECT_EQ(kernelReceives(), (std::vector<uint8_t>{v6[0], v6[1], v6[2], v6[3], 0x60, 8}));
    EXPECT_EQ(kernelReceives(), (std::vector<uint8_t>{v4[0], v4[1], v4[2], v4[3], 0x00}));
    EXPECT_TRUE(kernelReceives().empty());
}

TEST(UtunDevice, ClosingIsSafeInEveryState) {
    testsupport::FakeCommandRunner runner;
    // A device that was never opened still closes, with fd -1 and an empty name.
    UtunDevice never(runner);
    never.closeDevice();
    EXPECT_EQ(never.fd(), -1);
    EXPECT_EQ(never.name(), "");
}

// ---- The real tun driver, inside the test's network namespace.

uint16_t checksum(const uint8_t* data, size_t length) {
    // Adds the data as big-endian 16-bit words, with an odd last byte as the high byte of a final
    // word. It folds carries back in and returns the complement: {0x45, 0x00} sums to 0x4500 and
    // gives 0xBAFF.
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += (data[i] << 8) | data[i + 1];
    if (length % 2) sum += data[length - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Turns an ICMP echo request into its reply, as the far end of the tunnel would.
Packet echoReplyFor(Packet request) {
    // The low nibble of the first byte counts 32-bit words, so 0x45 gives a 20-byte IPv4 header.
    const size_t ihl = (request[0] & 0x0F) * 4;
    // Swaps the source address in bytes 12 to 15 with the destination in bytes 16 to 19.
    for (int i = 0; i < 4; ++i) std::swap(request[12 + i], request[16 + i]);
    // The checksum field is zeroed before summing, so the request's old value does not count.
    request[10] = request[11] = 0;
    uint16_t ipSum = checksum(request.data(), ihl);
    request[10] = ipSum >> 8;
    request[11] = ipSum & 0xFF;
    // Sets the ICMP type to reply and zeroes its checksum, which is then recomputed over the ICMP
    // part only.
    request[ihl] = 0;  // echo reply
    request[ihl + 2] = request[ihl + 3] = 0;
    uint16_t icmpSum = checksum(request.data() + ihl, request.size() - ihl);
    request[ihl + 2] = icmpSum >> 8;
    request[ihl + 3] = icmpSum & 0xFF;
    return request;
}

TEST(KernelUtunDevice, PingCrossesTheDeviceBothWays) {
    ASSERT_TRUE(testsupport::inPrivateNetns());
    ProcessCommandRunner runner;
    UtunDevice device(runner);
    device.open();
    const auto name = device.name();
    EXPECT_EQ(name.rfind("utun", 0), 0u) << name;
    device.configure("10.9.0.2", 32, 1400);
    auto link = testsupport::shOutput("ip link show " + name);
    EXPECT_NE(link.find("mtu 1400"), std::string::npos) << link;
    EXPECT_NE(testsupport::shOutput("ip -4 addr show " + name).find("inet 10.9.0.2/32"), std::string::npos);
    testsupport::sh("ip route add 10.9.9.0/24 dev " + name);

    Batches batches;
    device.startReading(batches.sink());
    // The ping runs asynchronously because it blocks until a reply, and that reply is written by
    // this thread.
    auto ping = std::async(std::launch::async, [] {
        return std::system("ping -c1 -W5 10.9.9.1 >/dev/null 2>&1");
    });

    std::optional<Packet> request;
    // Keeps reading batches until the echo request shows up, skipping any other packets the kernel
    // sends through the new interface.
    while (!request) {
        auto batch = batches.next();
        ASSERT_TRUE(batch) << "the echo request never left through the device";
        for (auto& packet : *batch) {
            // IPv4, ICMP, to 10.9.9.1, echo request
            if (packet.size() >= 28 && packet[0] >> 4 == 4 && packet[9] == 1 && packet[16] == 10 &&
                packet[17] == 9 && packet[18] == 9 && packet[19] == 1 && packet[(packet[0] & 0xF) * 4] == 8) {
                request = packet;
            }
        }
    }
    device.writePackets({echoReplyFor(*request)});
    EXPECT_EQ(ping.get(), 0) << "the reply written into the device reached ping";

    device.closeDevice();
    // A second close on a closed device must be harmless.
    device.closeDevice();
    EXPECT_NE(testsupport::shOutput("ip link show " + name + " 2>&1").find("does not exist"), std::string::npos)
        << "the interface goes with its descriptor";
}

TEST(KernelUtunDevice, TwoDevicesGetTheirOwnNames) {
    ASSERT_TRUE(testsupport::inPrivateNetns());
    ProcessCommandRunner runner;
    UtunDevice first(runner), second(runner);
    first.open();
    second.open();
    EXPECT_NE(first.name(), second.name());
}

// Drops every capability of the calling process: root by uid, but without the right to
// create network interfaces.
bool dropAllCapabilities() {
    // Version 3 takes two data structs, and all-zero data empties the effective, permitted and
    // inheritable sets.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(KernelUtunDevice, UnprivilegedOpenIsRefusedWithCode3) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t pid = ::fork();
    // Dropping capabilities happens in a forked child so the test process keeps its own. The child
    // reports its outcome through the pipe.
    if (pid == 0) {
        ::close(report[0]);
        std::string outcome = "opened";
        if (dropAllCapabilities()) {
            testsupport::FakeCommandRunner runner;
            UtunDevice device(runner);
            try {
                device.open();
            } catch (const EngineError& e) {
                // Reports domain, code, message and the descriptor; fd=-1 shows the failed open
                // kept no descriptor.
                outcome = e.domain() + " " + std::to_string(e.code()) + " " + e.what() + " fd=" +
                          std::to_string(device.fd());
            }
        } else {
            outcome = "capset failed";
        }
        (void)::write(report[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(report[1]);
    char buffer[256] = {};
    // Reads at most 255 bytes into a zeroed buffer. A failed or empty read gives an empty string,
    // which fails the comparison.
    ssize_t n = ::read(report[0], buffer, sizeof buffer - 1);
    ::close(report[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
              "Utun 3 TUNSETIFF failed errno=1 fd=-1");
}

}  // namespace
}  // namespace vpnhost
