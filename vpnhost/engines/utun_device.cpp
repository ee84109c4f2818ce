#include "engines/utun_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "engines/utun_platform.h"
#include "platform/thread_name.h"

namespace vpnhost {

namespace {
constexpr size_t kReadBufferBytes = 65536;
constexpr size_t kHeaderBytes = 4;
// A sender faster than the tunnel keeps the kernel queue from ever running empty; without a
// bound a drain would collect packets forever and never hand any over.
constexpr size_t kMaxBatchPackets = 256;
constexpr double kConfigureTimeout = 3.0;
}  // namespace

UtunDevice::UtunDevice(CommandRunner& runner) : runner_(runner) {}

UtunDevice::~UtunDevice() { closeDevice(); }

std::string UtunDevice::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void UtunDevice::open() {
    auto opened = utun_platform::openTunnel();
    std::lock_guard lock(mutex_);
    fd_ = opened.fd;
    name_ = opened.name;
}

void UtunDevice::adoptForTesting(int fd, std::string name) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(mutex_);
    fd_ = fd;
    name_ = std::move(name);
}

void UtunDevice::configure(const std::string& address, int prefix, int mtu) {
    for (const auto& call : utun_platform::configureCalls(name(), address, prefix, mtu)) {
        runner_.run(call.path, call.arguments, kConfigureTimeout);
    }
}

std::array<uint8_t, 4> UtunDevice::headerFor(const Packet& packet) {
    return utun_platform::familyHeader(!packet.empty() && (packet[0] >> 4) == 6);
}

void UtunDevice::startReading(OnPackets onPackets) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || reader_.joinable()) return;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    onPackets_ = std::move(onPackets);
    reader_ = std::thread([this] { readLoop(); });
}

void UtunDevice::readLoop() {
    setCurrentThreadName("vpn.utun.read");
    // One buffer serves every read of every drain; only packet bytes are copied out.
    std::vector<uint8_t> buffer(kReadBufferBytes);
    for (;;) {
        pollfd fds[2] = {{fd_.load(), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN)) return;  // closeDevice asked us to stop
        if (fds[0].revents & (POLLERR | POLLNVAL)) return;
        if (fds[0].revents & (POLLIN | POLLHUP)) drain(buffer);
    }
}

void UtunDevice::drain(std::vector<uint8_t>& buffer) {
    PacketBatch batch;
    const int fd = fd_.load();
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // would block: the kernel queue is empty
        if (static_cast<size_t>(n) <= kHeaderBytes) continue;  // a bare header carries nothing
        batch.emplace_back(buffer.begin() + kHeaderBytes, buffer.begin() + n);
        if (batch.size() == kMaxBatchPackets && onPackets_) {
            onPackets_(std::move(batch));
            batch = PacketBatch();
        }
    }
    if (!batch.empty() && onPackets_) onPackets_(std::move(batch));
}

void UtunDevice::writePackets(const PacketBatch& packets) {
    const int fd = fd_.load();
    if (fd < 0) return;
    for (const auto& packet : packets) {
        if (packet.empty()) continue;
        auto header = headerFor(packet);
        iovec parts[2] = {{header.data(), header.size()},
                          {const_cast<uint8_t*>(packet.data()), packet.size()}};
        // A packet the kernel does not take right now is dropped, as a router would.
        (void)::writev(fd, parts, 2);
    }
}

// The reader thread is stopped and joined before the descriptor is closed, so no drain can
// ever read a closed (or reused) descriptor.
void UtunDevice::closeDevice() {
    std::thread reader;
    {
        std::lock_guard lock(mutex_);
        if (wakeWrite_ >= 0) {
            char stop = 1;
            (void)::write(wakeWrite_, &stop, 1);
        }
        reader = std::move(reader_);
    }
    if (reader.joinable()) {
        if (reader.get_id() == std::this_thread::get_id()) {
            reader.detach();  // closed from its own callback; it ends after this drain
        } else {
            reader.join();
        }
    }
    std::lock_guard lock(mutex_);
    for (int* fd : {&wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
    name_.clear();
}

}  // namespace vpnhost
