// CSTP frame codec speed: cutting received bytes into packets, and framing outgoing batches.
#include <benchmark/benchmark.h>

#include "engines/cstp_codec.h"

namespace {

std::string stream(size_t payload, size_t frames) {
    std::string bytes;
    std::string packet(payload, 'x');
    packet[0] = 0x45;
    for (size_t i = 0; i < frames; ++i) bytes += vpnhost::cstp::buildFrame(vpnhost::cstp::kData, packet);
    return bytes;
}

void BM_ParseFrames(benchmark::State& state) {
    // One 64 KiB receive's worth of frames, the unit the engine parses at a time.
    const size_t payload = static_cast<size_t>(state.range(0));
    const std::string bytes = stream(payload, 65536 / (payload + 8));
    for (auto _ : state) {
        auto result = vpnhost::cstp::parseFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseFrames)->Arg(64)->Arg(1400);

void BM_FrameBatch(benchmark::State& state) {
    const size_t payload = static_cast<size_t>(state.range(0));
    vpnhost::PacketBatch batch(64, vpnhost::Packet(payload, 0x45));
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (const auto& p : batch) vpnhost::cstp::appendFrame(out, vpnhost::cstp::kData, p.data(), p.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64 * payload));
}
BENCHMARK(BM_FrameBatch)->Arg(64)->Arg(1400);

}  // namespace
