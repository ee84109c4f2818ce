/*
 * Implements the length-prefixed frames of the control socket. encodeLength and decodeLength
 * convert the 4-byte big-endian header, and writeFrame sends header and body together with
 * sendmsg. Reading comes in two forms. readFrame reads the header and then the body straight from
 * the descriptor with readExact. FrameReader keeps a per-connection buffer and serves frames from
 * it, reading more when fewer than 4 header bytes are buffered. Both readers check the announced
 * length against the caller's bounds before allocating the body.
 */
#include "daemon/control_framing.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vpnhost::control {

// Most significant byte first: 300 encodes as 00 00 01 2C, and decodeLength reverses it.
std::array<uint8_t, 4> encodeLength(uint32_t length) {
    return {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

uint32_t decodeLength(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

// Retries on EINTR and stops at end of stream (read returns 0) or any other error. A short count
// therefore means the stream ended or failed.
size_t readExact(int fd, void* buffer, size_t n) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, p + done, n - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

bool writeFrame(int fd, std::string_view body) {
    auto header = encodeLength(static_cast<uint32_t>(body.size()));
    iovec parts[2] = {{header.data(), header.size()},
                      {const_cast<char*>(body.data()), body.size()}};
    size_t total = header.size() + body.size();
    size_t sent = 0;
    // first indexes the first part with bytes still to send. Each sendmsg starts at that part, so
    // a partial send resumes where it stopped.
    int first = 0;
    while (sent < total) {
        msghdr message{};
        message.msg_iov = parts + first;
        message.msg_iovlen = 2 - first;
#if defined(MSG_NOSIGNAL)
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
#else
        ssize_t n = ::sendmsg(fd, &message, 0);  // macOS: SO_NOSIGPIPE is set on the socket
#endif
        if (n < 0 && errno == EINTR) continue;
        // A send of zero bytes counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
        // Advance past what the kernel took, which may end inside either part.
        size_t left = static_cast<size_t>(n);
        // Example: n=6 with a 4-byte header and a 10-byte body. The header is used up and first
        // becomes 1, and the body part now starts 2 bytes in with 8 left.
        while (left > 0 && first < 2) {
            if (left >= parts[first].iov_len) {
                left -= parts[first].iov_len;
                parts[first].iov_len = 0;
                ++first;
            } else {
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
                parts[first].iov_len -= left;
                left = 0;
            }
        }
        while (first < 2 && parts[first].iov_len == 0) ++first;
    }
    return true;
}

ReadResult FrameReader::next(std::string& body, uint32_t minBytes, uint32_t maxBytes,
                             uint32_t* lengthOut) {
    // fill(4) reads until a whole header is buffered or the stream stops. Nothing buffered means a
    // clean close between frames.
    size_t available = fill(4);
    if (available == 0) return ReadResult::Closed;
    if (available < 4) return ReadResult::Truncated;
    uint32_t length = decodeLength(reinterpret_cast<const uint8_t*>(buffer_.data() + start_));
    if (lengthOut) *lengthOut = length;
    // On a bad length, start_ has not moved, so the header stays in the buffer.
    if (length < minBytes || length > maxBytes) return ReadResult::LengthOutOfRange;
    start_ += 4;
    available -= 4;
    // What is buffered goes first; a large remainder is read straight into the body.
    size_t buffered = std::min<size_t>(available, length);
    // Buffered bytes beyond this frame stay in buffer_ for the next call.
    body.assign(buffer_, start_, buffered);
    start_ += buffered;
    if (buffered < length) {
        body.resize(length);
        // The remainder bypasses the buffer and is read straight into the body, which was sized
        // once above.
        if (readExact(fd_, body.data() + buffered, length - buffered) < length - buffered) {
            return ReadResult::Truncated;
        }
    }
    return ReadResult::Ok;
}

// Reads in 16384-byte chunks, which can pull in part of the following frame. A fully consumed
// buffer is emptied first, so it does not grow across frames.
size_t FrameReader::fill(size_t n) {
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    constexpr size_t kChunk = 16384;
    while (buffer_.size() - start_ < n) {
        size_t old = buffer_.size();
        buffer_.resize(old + kChunk);
        ssize_t r = ::read(fd_, buffer_.data() + old, kChunk);
        // On EINTR the unused chunk is dropped and the read retried.
        if (r < 0 && errno == EINTR) {
            buffer_.resize(old);
            continue;
        }
        // Shrinks the buffer to the bytes actually read. On an error or end of stream the loop
        // stops, and the caller sees fewer than n bytes.
        buffer_.resize(old + static_cast<size_t>(std::max<ssize_t>(r, 0)));
        if (r <= 0) break;
    }
    return buffer_.size() - start_;
}

ReadResult readFrame(int fd, std::string& body, uint32_t minBytes, uint32_t maxBytes,
                     uint32_t* lengthOut) {
    uint8_t header[4];
    size_t got = readExact(fd, header, sizeof header);
    // Zero header bytes is a clean close; 1 to 3 bytes is a truncated frame.
    if (got == 0) return ReadResult::Closed;
    if (got < sizeof header) return ReadResult::Truncated;
    uint32_t length = decodeLength(header);
    if (lengthOut) *lengthOut = length;
    if (length < minBytes || length > maxBytes) return ReadResult::LengthOutOfRange;
    body.assign(length, '\0');
    if (readExact(fd, body.data(), length) < length) return ReadResult::Truncated;
    return ReadResult::Ok;
}

}  // namespace vpnhost::control
