#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vpnhost {

using Packet = std::vector<uint8_t>;
using PacketBatch = std::vector<Packet>;

// A kernel tunnel interface as the SSL-VPN path uses it. UtunDevice is the real one; tests of
// the controller use a fake.
class TunnelDevice {
public:
    using OnPackets = std::function<void(PacketBatch&& packets)>;

    virtual ~TunnelDevice() = default;
    virtual void open() = 0;  // throws EngineError
    virtual void configure(const std::string& address, int prefix, int mtu) = 0;
    virtual void startReading(OnPackets onPackets) = 0;
    virtual void writePackets(const PacketBatch& packets) = 0;
    virtual void closeDevice() = 0;
    virtual std::string name() const = 0;
};

}  // namespace vpnhost
