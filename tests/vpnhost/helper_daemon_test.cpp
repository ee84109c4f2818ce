/*
 * Drives HelperDaemon through handle(), with a real TunnelController and a captured log. Each
 * request body gets its reply through a callback, possibly later and on another thread, and the
 * fixture's ask() turns that into decoded JSON. The tests cover the immediate operations, error
 * words for malformed requests, a failed connect whose error outlives a disconnect, and forced
 * cleanup when the controller's queue is blocked. TearDown waits for background disconnect work to
 * drop its references.
 */
#include "daemon/helper_daemon.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/log_capture.h"
#include "tunnel/tunnel_controller.h"

namespace vpnhost {
namespace {

using nlohmann::json;

class HelperDaemonTest : public ::testing::Test {
protected:
    // Sends one request and returns the decoded reply, waiting for late (connect) replies.
    json ask(const std::string& body) {
        // The promise and counter live in shared_ptrs so a callback that runs after ask() has
        // timed out still has valid state. Only the first call fulfils the promise, because a
        // second set_value would throw.
        auto reply = std::make_shared<std::promise<std::string>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        daemon.handle(body, [reply, calls](std::string bytes) {
            if (calls->fetch_add(1) == 0) reply->set_value(std::move(bytes));
        });
        auto future = reply->get_future();
        // The 10-second bound turns a missing reply into a test failure instead of a hang.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no reply to " << body;
            return json();
        }
        return json::parse(future.get());
    }

    // Disconnects run on threads of their own that hold the controller; let them all finish
    // before the process can exit under them.
    void TearDown() override {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 5 ms for up to 10 seconds; the loop ends as soon as only the two expected
        // owners remain.
        while (tunnel.use_count() > 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(tunnel.use_count(), 2) << "work still holds the controller";  // the fixture and the daemon
    }

    testsupport::LogCapture log;
    // Declared before daemon so it is built first and can be handed in. Members are destroyed in
    // reverse order, so the daemon goes first.
    std::shared_ptr<TunnelController> tunnel = TunnelController::create();
    HelperDaemon daemon{SystemLog("daemon"), tunnel};
};

TEST_F(HelperDaemonTest, AnswersEveryImmediateOperation) {
    EXPECT_EQ(ask(R"({"op":"ping"})"), json::parse(R"({"ok":true,"version":11})"));
    EXPECT_EQ(ask(R"({"op":"status"})"),
              json::parse(R"({"ok":true,"status":"disconnected","protocol":"","iface":"","error":""})"));
    EXPECT_EQ(ask(R"({"op":"stats"})"),
              json::parse(R"({"ok":true,"txBytes":0,"rxBytes":0,"status":"disconnected"})"));
    EXPECT_EQ(ask(R"({"op":"get_last_error"})"), json::parse(R"({"ok":true,"error":""})"));
    // network_config answers ok at once, even while disconnected.
    EXPECT_EQ(ask(R"({"op":"network_config","routes":["10.0.0.0/8"]})"), json::parse(R"({"ok":true})"));
    EXPECT_EQ(ask(R"({"op":"default_route"})"), json::parse(R"({"ok":true})"));
    EXPECT_EQ(ask(R"({"op":"disconnect"})"), json::parse(R"({"ok":true,"status":"disconnected"})"));
}

TEST_F(HelperDaemonTest, MalformedRequestsGetErrorWordsAndOneLogLine) {
    EXPECT_EQ(ask("{}"), json::parse(R"({"ok":false,"error":"bad_request"})"));
    EXPECT_EQ(ask(R"({"op":5})"), json::parse(R"({"ok":false,"error":"bad_request"})"));
    EXPECT_EQ(ask(R"({"op":"PING"})"), json::parse(R"({"ok":false,"error":"unknown_op"})"));
    EXPECT_TRUE(log.contains("control: bad_request (empty object)"));
    EXPECT_TRUE(log.contains("control: unknown_op (op \"PING\")"));
}

TEST_F(HelperDaemonTest, ConnectRepliesLaterAndItsErrorOutlivesADisconnect) {
    // With no parameters, connect fails, but the reply still arrives through the callback. The log
    // shows the missing protocol as "?".
    json reply = ask(R"({"op":"connect"})");
    EXPECT_EQ(reply["ok"], false);
    ASSERT_TRUE(reply["error"].is_string());
    std::string error = reply["error"];
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(log.contains("op=connect protocol=?"));
    EXPECT_TRUE(log.contains("connect failed: " + error));

    ask(R"({"op":"disconnect"})");
    // Queuing an empty block synchronously returns only after everything queued before it has run.
    tunnel->queueForTesting().sync([] {});  // let the queued teardown finish
    EXPECT_EQ(ask(R"({"op":"get_last_error"})")["error"], error);
    EXPECT_EQ(ask(R"({"op":"status"})")["error"], error);
}

TEST_F(HelperDaemonTest, DisconnectBehindABusyTunnelQueueForcesCleanup) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // Occupies the controller's queue until release is fulfilled, so the work disconnect queues
    // cannot run.
    tunnel->queueForTesting().async([released] { released.wait(); });

    auto started = std::chrono::steady_clock::now();
    tunnel->disconnect();
    auto waited = std::chrono::steady_clock::now() - started;
    // Released only after timing, so the blocked task ends and TearDown's reference check can
    // pass.
    release.set_value();

    // These bounds put disconnect's wait for the stuck queue at about three seconds before it
    // forces cleanup.
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_LT(waited, std::chrono::seconds(6));
    EXPECT_EQ(tunnel->lastError(), "DISCONNECT_TIMEOUT");
    EXPECT_EQ(tunnel->status(), "disconnected");
    EXPECT_TRUE(log.contains("disconnect: tunnel queue stuck — forcing cleanup"));
}

}  // namespace
}  // namespace vpnhost
