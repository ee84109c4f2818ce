// Drives the control socket with "status" requests over N connections for a while and prints
// the request rate and latency percentiles. One thread serves every connection through epoll,
// so the load generator stays cheap next to the daemon it measures.
//
//   control_roundtrip SOCKET CONNECTIONS SECONDS
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/control_client.h"
#include "daemon/control_framing.h"

namespace {

using Clock = std::chrono::steady_clock;

// One client connection with at most one request outstanding at a time.
struct Connection {
    vpnhost::control::ControlClient client;
    Clock::time_point sentAt;
    std::string pending;  // reply bytes received so far
};

// Built once: the length header from encodeLength followed by the JSON body, the same bytes for
// every send.
const std::string kRequest = [] {
    std::string body = R"({"op":"status"})";
    auto header = vpnhost::control::encodeLength(static_cast<uint32_t>(body.size()));
    return std::string(header.begin(), header.end()) + body;
}();

bool sendRequest(Connection& c) {
    // The timestamp is taken before sending, so the latency includes the send call.
    c.sentAt = Clock::now();
    // Success only when the whole request goes out in one call; MSG_NOSIGNAL turns a closed socket
    // into an error instead of SIGPIPE.
    return ::send(c.client.fd(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(kRequest.size());
}

// True when a whole reply has arrived; false when more bytes are needed; -1 on failure.
int receiveReply(Connection& c) {
    char buffer[4096];
    ssize_t n = ::recv(c.client.fd(), buffer, sizeof buffer, 0);
    // Zero means the daemon closed the connection; both that and an error count as failure.
    if (n <= 0) return -1;
    c.pending.append(buffer, static_cast<size_t>(n));
    // The four header bytes give the length, so a reply announcing 120 bytes is complete once 124
    // have arrived.
    if (c.pending.size() < 4) return 0;
    uint32_t length = vpnhost::control::decodeLength(reinterpret_cast<const uint8_t*>(c.pending.data()));
    if (length == 0) return -1;
    if (c.pending.size() < 4 + length) return 0;
    // Drops the finished reply so the next one starts at offset 0.
    c.pending.erase(0, 4 + length);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: control_roundtrip SOCKET CONNECTIONS SECONDS\n");
        return 2;
    }
    const std::string socketPath = argv[1];
    const int count = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);

    std::vector<Connection> connections(static_cast<size_t>(count));
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < connections.size(); ++i) {
        if (auto error = connections[i].client.connect(socketPath)) {
            std::fprintf(stderr, "control_roundtrip: %s\n", error->c_str());
            return 1;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        // The connection's index rides in the event, so a ready event maps straight back to its
        // Connection.
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, connections[i].client.fd(), &event);
    }

    std::vector<double> latenciesUs;
    latenciesUs.reserve(1 << 22);
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::duration<double>(seconds);
    // With one connection the blocking client runs until the deadline; inFlight is then 0 and the
    // epoll loop below is skipped.
    if (count == 1) {
        // One connection is what talvoren-ctl and the app do: a blocking request and reply.
        auto& client = connections[0].client;
        while (Clock::now() < deadline) {
            auto t0 = Clock::now();
            auto reply = client.request(R"({"op":"status"})");
            if (!reply || reply->empty()) {
                std::fprintf(stderr, "control_roundtrip: request failed\n");
                return 1;
            }
            latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    // Otherwise every connection starts with exactly one request in flight.
    int inFlight = count == 1 ? 0 : count;
    for (int i = 0; i < inFlight; ++i) {
        auto& c = connections[static_cast<size_t>(i)];
        if (!sendRequest(c)) return 1;
    }
    std::vector<epoll_event> events(static_cast<size_t>(count));
    while (inFlight > 0) {
        // Five seconds with no reply on any connection, or a wait error, ends the run.
        int ready = ::epoll_wait(epoll, events.data(), count, 5000);
        if (ready <= 0) {
            std::fprintf(stderr, "control_roundtrip: the daemon stopped answering\n");
            return 1;
        }
        // Taken once per wake-up, so replies handled in the same batch share one end time.
        const auto now = Clock::now();
        for (int e = 0; e < ready; ++e) {
            auto& c = connections[events[static_cast<size_t>(e)].data.u64];
            int got = receiveReply(c);
            if (got < 0) {
                std::fprintf(stderr, "control_roundtrip: request failed\n");
                return 1;
            }
            if (got == 0) continue;
            latenciesUs.push_back(std::chrono::duration<double, std::micro>(now - c.sentAt).count());
            // Past the deadline a connection stops resending and counts down; the loop ends once
            // every outstanding reply has arrived, so elapsed includes that drain.
            if (now < deadline) {
                if (!sendRequest(c)) return 1;
            } else {
                --inFlight;
            }
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::sort(latenciesUs.begin(), latenciesUs.end());
    // Index is p times the sample count, clamped to the last: with 1,000 samples p = 0.99 picks
    // index 990.
    auto pct = [&](double p) {
        return latenciesUs[std::min(latenciesUs.size() - 1,
                                    static_cast<size_t>(p * static_cast<double>(latenciesUs.size())))];
    };
    std::printf("connections=%d requests=%zu rate=%.0f/s p50=%.1fus p99=%.1fus max=%.1fus\n", count,
                latenciesUs.size(), static_cast<double>(latenciesUs.size()) / elapsed, pct(0.50),
                pct(0.99), latenciesUs.back());
    return 0;
}
