/*
 * Writes and reads CSTP frames on raw byte buffers. appendFrame packs the eight-byte header before
 * a payload, and buildFrame wraps that in a fresh string. parseFrames scans a receive buffer and
 * sorts each complete frame by type. It reports how many bytes it used, so the caller erases
 * exactly those and keeps any partial frame for the next pass.
 */
#include "engines/cstp_codec.h"

#include <cstring>

namespace vpnhost::cstp {

namespace {
constexpr uint8_t kMagic[4] = {'S', 'T', 'F', 0x01};
}

void appendFrame(std::string& out, uint8_t type, const uint8_t* payload, size_t length) {
    // Only the low 16 bits of length are written, big-endian, so callers keep payloads within
    // kMaxPayload; the last header byte is always zero.
    const char header[kHeaderBytes] = {'S', 'T', 'F', 0x01, static_cast<char>(length >> 8),
                                       static_cast<char>(length & 0xFF), static_cast<char>(type), 0};
    out.append(header, kHeaderBytes);
    if (length > 0) out.append(reinterpret_cast<const char*>(payload), length);
}

std::string buildFrame(uint8_t type, const std::string& payload) {
    std::string out;
    out.reserve(payload.size() + kHeaderBytes);
    appendFrame(out, type, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    return out;
}

ParseResult parseFrames(const uint8_t* buffer, size_t length) {
    ParseResult result;
    size_t offset = 0;
    // A full header is needed to go on. Each step moves offset by one byte or by one whole
    // complete frame, so offset never passes length.
    while (length - offset >= kHeaderBytes) {
        const uint8_t* frame = buffer + offset;
        if (std::memcmp(frame, kMagic, sizeof kMagic) != 0) {
            ++offset;  // garbage between frames
            continue;
        }
        const size_t payloadLength = (size_t{frame[4]} << 8) | frame[5];
        if (length - offset < kHeaderBytes + payloadLength) break;  // waits for more bytes
        const uint8_t* payload = frame + kHeaderBytes;
        switch (frame[6]) {
            case kData:
                if (payloadLength > 0) {
                    result.packets.emplace_back(payload, payload + payloadLength);
                    result.dataBytes += payloadLength;
                }
                break;
            case kDpdRequest:
                result.dpdRequests.emplace_back(reinterpret_cast<const char*>(payload), payloadLength);
                break;
            case kDisconnect:
                result.disconnect = true;
                break;
            default:
                break;  // DPD responses, keepalives and unknown types are skipped
        }
        offset += kHeaderBytes + payloadLength;
        // Bytes after a disconnect frame stay unconsumed.
        if (result.disconnect) break;
    }
    result.consumed = offset;
    return result;
}

}  // namespace vpnhost::cstp
