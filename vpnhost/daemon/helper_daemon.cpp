/*
 * Connects the control socket to the tunnel. run starts a UnixSocketServer whose handler is
 * handle, built with a 120-second Options value and the given peer policy, and serves forever.
 * handle refuses undecodable requests with ok false and the refusal word. Otherwise it maps the op
 * to a TunnelController call and sends one encoded JSON reply. Connect answers later from the
 * tunnel's callback. Disconnect answers before a detached thread does the teardown.
 */
#include "daemon/helper_daemon.h"

#include <thread>

#include "daemon/connect_params.h"
#include "daemon/control_request.h"
#include "platform/daemon_log.h"
#include "tunnel/tunnel_controller.h"

namespace vpnhost {

using nlohmann::json;

HelperDaemon::HelperDaemon(SystemLog log, std::shared_ptr<TunnelController> tunnel)
    : log_(std::move(log)), tunnel_(std::move(tunnel)) {}

void HelperDaemon::run(const std::string& socketPath, PeerAccessPolicy access) {
    UnixSocketServer server(
        socketPath, [this](std::string request, Reply reply) { handle(request, std::move(reply)); },
        UnixSocketServer::Options{std::chrono::seconds(120), std::move(access)});
    log_.info("daemon listening on " + socketPath);
    server.runForever();
}

void HelperDaemon::handle(std::string_view data, Reply reply) {
    // send captures reply by reference, so it is only usable before handle returns. The connect
    // callback therefore takes its own copy of reply.
    auto send = [&reply](const json& body) { reply(control::encodeReply(body)); };

    auto decoded = control::decodeRequest(data);
    if (auto* refusal = std::get_if<control::Refusal>(&decoded)) {
        logLine("control: " + refusal->error + " (" + refusal->detail + ")");
        send({{"ok", false}, {"error", refusal->error}});
        return;
    }
    const auto& request = std::get<control::Request>(decoded);

    switch (request.op) {
        case control::Op::Ping:
            send({{"ok", true}, {"version", control::kProtocolVersion}});
            return;
        case control::Op::Status:
            send(tunnel_->statusDict());
            return;
        case control::Op::Stats:
            send(tunnel_->statsDict());
            return;
        case control::Op::GetLastError:
            // An absent last error is sent as an empty string, still with ok true.
            send({{"ok", true}, {"error", tunnel_->lastError().value_or("")}});
            return;
        case control::Op::Connect: {
            static const json kEmpty = json::object();
            auto it = request.body.find("params");
            // A missing or non-object params is read as an empty object, which leaves every
            // ConnectParams field absent.
            const json& raw = (it != request.body.end() && it->is_object()) ? *it : kEmpty;
            auto params = ConnectParams::fromJson(raw);
            logLine("op=connect protocol=" + params.protocol.value_or("?"));
            // This callback is the only place that answers a connect request, with connected or
            // with the error text.
            tunnel_->connect(params, [reply](std::optional<std::string> error) {
                if (!error) {
                    logLine("connect ok");
                    reply(control::encodeReply({{"ok", true}, {"status", "connected"}}));
                } else {
                    logLine("connect failed: " + *error);
                    reply(control::encodeReply({{"ok", false}, {"error", *error}}));
                }
            });
            return;
        }
        case control::Op::Disconnect:
            // Answer first: the teardown may take seconds and the client only needs to know
            // that it has begun.
            send({{"ok", true}, {"status", "disconnected"}});
            // The thread holds its own copy of the shared_ptr, so the controller stays alive while
            // the detached teardown runs.
            std::thread([tunnel = tunnel_] { tunnel->disconnect(); }).detach();
            return;
        case control::Op::NetworkConfig: {
            auto config = control::NetworkConfigRequest::fromJson(request.body);
            // The reply is ok true once applyNetworkConfig has returned.
            tunnel_->applyNetworkConfig(std::move(config.dnsServers), std::move(config.routes),
                                        config.mtu, std::move(config.excludeRoutes),
                                        config.onlyExcludeRoutes);
            send({{"ok", true}});
            return;
        }
        case control::Op::DefaultRoute:
            tunnel_->applyDefaultRoute();
            send({{"ok", true}});
            return;
    }
}

}  // namespace vpnhost
