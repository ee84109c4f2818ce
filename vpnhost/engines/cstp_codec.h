#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/utun_device.h"

// CSTP framing: "STF" 0x01, a big-endian 16-bit payload length, the type, a zero byte, then
// the payload. Pure functions on bytes, shared by the engine, its tests and benchmarks.
namespace vpnhost::cstp {

enum FrameType : uint8_t {
    kData = 0x00,
    kDpdRequest = 0x03,
    kDpdResponse = 0x04,
    kDisconnect = 0x05,
    kKeepalive = 0x07,
};

constexpr size_t kHeaderBytes = 8;
constexpr size_t kMaxPayload = 65535;

// Appends one frame to `out` (payload at most 65,535 bytes).
void appendFrame(std::string& out, uint8_t type, const uint8_t* payload, size_t length);
std::string buildFrame(uint8_t type, const std::string& payload = {});

// What one pass over the received bytes found.
struct ParseResult {
    PacketBatch packets;                    // payloads of non-empty data frames, in order
    std::vector<std::string> dpdRequests;   // payloads to echo back, in order
    uint64_t dataBytes = 0;                 // payload bytes of `packets`
    bool disconnect = false;                // a disconnect frame ended the pass
    size_t consumed = 0;                    // bytes to drop from the front of the buffer
};

// Cuts every complete frame out of `buffer`: bytes before a frame's magic are skipped one at a
// time, a trailing partial frame is left unconsumed, and a disconnect frame ends the pass.
ParseResult parseFrames(const uint8_t* buffer, size_t length);

}  // namespace vpnhost::cstp
