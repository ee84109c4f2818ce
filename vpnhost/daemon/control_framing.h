#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Framing of the control socket, the same in both directions: a 4-byte big-endian length and
// that many bytes of UTF-8 JSON. Shared by the daemon, talvoren-ctl and the tests.
namespace vpnhost::control {

// A request body is 1 to 7,999,999 bytes; the cap also bounds the one allocation per request.
constexpr uint32_t kMinRequestBytes = 1;
constexpr uint32_t kMaxRequestBytes = 7'999'999;

std::array<uint8_t, 4> encodeLength(uint32_t length);
uint32_t decodeLength(const uint8_t* bytes);

// Reads exactly n bytes and returns how many arrived before end of stream or an error.
size_t readExact(int fd, void* buffer, size_t n);

// Writes one frame with a single gathered send that never raises SIGPIPE; false on error.
bool writeFrame(int fd, std::string_view body);

enum class ReadResult {
    Ok,
    Closed,            // the peer left between frames
    Truncated,         // the peer left, or the read failed, inside a frame
    LengthOutOfRange,  // the announced length is outside the limits; nothing more was read
};

// Reads one frame whose length must lie in [minBytes, maxBytes]. `length` receives the
// announced length whenever the header was complete.
ReadResult readFrame(int fd, std::string& body, uint32_t minBytes, uint32_t maxBytes,
                     uint32_t* length = nullptr);

// Reads frames from one connection through a small buffer, so a frame that arrives in one
// piece costs one read instead of two. It may read ahead into the next frame, so all reads of
// the connection must go through the same reader.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}
    ReadResult next(std::string& body, uint32_t minBytes, uint32_t maxBytes,
                    uint32_t* length = nullptr);

private:
    // Makes at least n bytes available in the buffer; returns how many are.
    size_t fill(size_t n);

    int fd_;
    std::string buffer_;
    size_t start_ = 0;
};

}  // namespace vpnhost::control
