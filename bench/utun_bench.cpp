// Packets per second through UtunDevice in a network namespace of its own (run it through
// tests/support/in-netns.sh as root). A UDP sender floods a route into the device; the device's
// batched reader is measured against a plain loop that reads one packet per wake-up. Writes
// are measured as packets handed to the kernel per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engines/utun_device.h"
#include "platform/daemon_log.h"
#include "tunnel/process_command_runner.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRun = std::chrono::seconds(2);

// Sends UDP datagrams of `ipBytes` total IP size to 10.9.9.1 until told to stop.
void flood(size_t ipBytes, std::atomic<bool>& stop) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, "10.9.9.1", &to.sin_addr);
    std::vector<char> payload(ipBytes - 28, 'x');
    while (!stop) {
        ::sendto(s, payload.data(), payload.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(s);
}

double batchedReadRate(vpnhost::UtunDevice& device, size_t ipBytes) {
    std::atomic<uint64_t> packets{0};
    device.startReading([&](vpnhost::PacketBatch&& batch) { packets += batch.size(); });
    std::atomic<bool> stop{false};
    std::thread sender(flood, ipBytes, std::ref(stop));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint64_t start = packets;
    auto t0 = Clock::now();
    std::this_thread::sleep_for(kRun);
    uint64_t got = packets - start;
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    sender.join();
    return static_cast<double>(got) / seconds;
}

// The anchor: wake up, read one packet, go back to sleep.
double singleReadRate(int fd, size_t ipBytes) {
    std::atomic<bool> stop{false};
    std::thread sender(flood, ipBytes, std::ref(stop));
    std::vector<uint8_t> buffer(65536);
    uint64_t got = 0;
    auto t0 = Clock::now();
    while (Clock::now() - t0 < kRun) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (::read(fd, buffer.data(), buffer.size()) > 4) ++got;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    sender.join();
    return static_cast<double>(got) / seconds;
}

double writeRate(vpnhost::UtunDevice& device, size_t ipBytes) {
    // UDP packets from 10.9.9.1 to this host's tunnel address; the kernel takes and drops them.
    vpnhost::Packet packet(ipBytes, 0);
    packet[0] = 0x45;
    packet[2] = static_cast<uint8_t>(ipBytes >> 8);
    packet[3] = static_cast<uint8_t>(ipBytes);
    packet[8] = 64;
    packet[9] = 17;
    uint8_t src[4] = {10, 9, 9, 1}, dst[4] = {10, 9, 0, 2};
    std::copy(src, src + 4, packet.begin() + 12);
    std::copy(dst, dst + 4, packet.begin() + 16);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += (packet[i] << 8) | packet[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    packet[10] = static_cast<uint8_t>(~sum >> 8);
    packet[11] = static_cast<uint8_t>(~sum);
    vpnhost::PacketBatch batch(64, packet);
    uint64_t written = 0;
    auto t0 = Clock::now();
    while (Clock::now() - t0 < kRun) {
        device.writePackets(batch);
        written += batch.size();
    }
    return static_cast<double>(written) / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    vpnhost::setLogSinkForTesting([](std::string_view) {});
    vpnhost::ProcessCommandRunner runner;
    for (size_t size : {1400u, 64u}) {
        vpnhost::UtunDevice device(runner);
        device.open();
        device.configure("10.9.0.2", 32, 1500);
        std::system(("ip route replace 10.9.9.0/24 dev " + device.name()).c_str());
        double batched = batchedReadRate(device, size);
        device.closeDevice();

        vpnhost::UtunDevice plain(runner);
        plain.open();
        plain.configure("10.9.0.2", 32, 1500);
        std::system(("ip route replace 10.9.9.0/24 dev " + plain.name()).c_str());
        double single = singleReadRate(plain.fd(), size);
        double writes = writeRate(plain, size);
        plain.closeDevice();

        std::printf("%4zu-byte packets: read batched %.0f pps, one read per wake-up %.0f pps "
                    "(ratio %.2f); write %.0f pps\n",
                    size, batched, single, batched / single, writes);
    }
    return 0;
}
