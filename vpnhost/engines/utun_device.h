#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/tunnel_device.h"
#include "tunnel/command_runner.h"

namespace vpnhost {

// One kernel tunnel interface for the SSL-VPN path: created on open, addressed by configure,
// read in batches on its own thread "vpn.utun.read", written with one gathered write per
// packet, removed by the kernel when closeDevice closes the descriptor.
class UtunDevice final : public TunnelDevice {
public:
    explicit UtunDevice(CommandRunner& runner);
    ~UtunDevice() override;
    UtunDevice(const UtunDevice&) = delete;
    UtunDevice& operator=(const UtunDevice&) = delete;

    // Creates the interface; throws EngineError (domain "Utun", codes 1 to 4) and leaves the
    // device closed on failure.
    void open() override;
    // Address (always with itself as the point-to-point peer), prefix clamped to 0..32, MTU.
    // Command failures are ignored: the tunnel goes on with what the interface has.
    void configure(const std::string& address, int prefix, int mtu) override;
    // Starts delivering batches; called at most once per opened device.
    void startReading(OnPackets onPackets) override;
    void writePackets(const PacketBatch& packets) override;
    // Stops reading and closes the descriptor; safe on a closed device and more than once.
    void closeDevice() override;

    int fd() const { return fd_; }
    std::string name() const override;

    // Tests drive the batching with a datagram socket standing in for the kernel device.
    void adoptForTesting(int fd, std::string name);

    // The 4-byte header in front of a packet, chosen by the packet's first byte.
    static std::array<uint8_t, 4> headerFor(const Packet& packet);

private:
    void readLoop();
    void drain(std::vector<uint8_t>& buffer);

    CommandRunner& runner_;
    std::atomic<int> fd_{-1};
    mutable std::mutex mutex_;
    std::string name_;
    OnPackets onPackets_;
    std::thread reader_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

}  // namespace vpnhost
