// How much one control request costs inside the daemon, without the socket.
#include <benchmark/benchmark.h>

#include "daemon/control_request.h"
#include "daemon/helper_daemon.h"
#include "platform/daemon_log.h"
#include "tunnel/tunnel_controller.h"

namespace {

void BM_DecodeStatusRequest(benchmark::State& state) {
    for (auto _ : state) {
        // Only decoding is measured here, on the smallest request, one with no params.
        auto decoded = vpnhost::control::decodeRequest(R"({"op":"status"})");
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeStatusRequest);

void BM_HandleStatus(benchmark::State& state) {
    // A daemon with a real tunnel controller and the system log; only handle() sits inside the
    // timed loop.
    vpnhost::HelperDaemon daemon(vpnhost::SystemLog("daemon"), vpnhost::TunnelController::create());
    std::string reply;
    for (auto _ : state) {
        // The reply callback keeps the last bytes so DoNotOptimize has a result to hold on to.
        daemon.handle(R"({"op":"status"})", [&](std::string bytes) { reply = std::move(bytes); });
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_HandleStatus);

void BM_DecodeConnectRequest(benchmark::State& state) {
    std::string body = R"({"op":"connect","params":{"protocol":"ssl","server":"gw.example.com",
        "port":443,"sessionCookie":"webvpn=ABCDEF0123456789","splitRouting":true,
        "dnsServers":["10.0.0.53","10.0.0.54"],"routes":[)";
    for (int i = 0; i < 128; ++i) body += (i ? "," : "") + std::string("\"10.") + std::to_string(i) + ".0.0/16\"";
    body += "]}}";
    for (auto _ : state) {
        auto decoded = vpnhost::control::decodeRequest(body);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeConnectRequest);

}  // namespace
