/*
 * Runs a UnixSocketServer on a temporary socket path and talks to it through raw sockets and
 * ControlClient. It checks length-prefixed framing, request length limits, reply timeouts,
 * vanished peers, takeover of the path, socket file modes and peer access rules. The fixture's
 * start builds the server, requires listen to succeed and runs acceptLoop on its own thread;
 * TearDown stops the server and then joins that thread. A request is a length header from
 * control::encodeLength followed by the body, and the handler answers through a Reply callback
 * that it may also call later from another thread. Tests needing root fork children that switch to
 * other users.
 */
#include "daemon/unix_socket_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "daemon/control_client.h"
#include "daemon/control_framing.h"
#include "platform/unix_address.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vpnhost {
namespace {

using namespace std::chrono_literals;

// A server on a temporary path, answering "echo:" + request unless a test says otherwise.
class ServerFixture : public ::testing::Test {
protected:
    void start(UnixSocketServer::Handler handler = nullptr,
               UnixSocketServer::Options options = {}) {
        // The default handler counts each call in handled, so tests can prove a request never
        // reached a handler.
        if (!handler) {
            handler = [this](std::string request, UnixSocketServer::Reply reply) {
                ++handled;
                reply("echo:" + request);
            };
        }
        server = std::make_unique<UnixSocketServer>(path, std::move(handler), std::move(options));
        ASSERT_TRUE(server->listen());
        acceptor = std::thread([this] { server->acceptLoop(); });
    }

    void TearDown() override {
        if (server) server->stop();
        if (acceptor.joinable()) acceptor.join();
    }

    // A raw client socket, for sending bytes the framing would never produce.
    int rawConnect() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = makeUnixAddress(path);
        // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns
        // a value; the descriptor is returned either way.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    static void sendBytes(int fd, const std::string& bytes) {
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE in the test process. A
        // short send fails the test.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    static std::string frame(const std::string& body) {
        // The header encodes the body length, so "one" becomes the header for 3 followed by "one".
        auto header = control::encodeLength(static_cast<uint32_t>(body.size()));
        return std::string(header.begin(), header.end()) + body;
    }

    static std::string header(uint32_t length) {
        auto h = control::encodeLength(length);
        return std::string(h.begin(), h.end());
    }

    // True when the server closed the connection without sending anything.
    static bool closedWithoutReply(int fd) {
        pollfd p{fd, POLLIN, 0};
        // Waits up to 3 s. A timeout or a received byte gives false; only recv returning 0, the
        // end of the stream, counts as closed without reply.
        if (::poll(&p, 1, 3000) != 1) return false;
        char byte;
        return ::recv(fd, &byte, 1, 0) == 0;
    }

    testsupport::LogCapture log;
    testsupport::TempDir dir;
    std::string path = dir.file("control.sock");
    std::unique_ptr<UnixSocketServer> server;
    std::thread acceptor;
    std::atomic<int> handled{0};
};

TEST_F(ServerFixture, TwoRequestsBackToBackAreAnsweredInOrder) {
    start();
    int fd = rawConnect();
    // Both frames arrive in one send, so the server has to split them by their length headers and
    // answer each in order.
    sendBytes(fd, frame("one") + frame("two"));
    std::string reply;
    ASSERT_EQ(control::readFrame(fd, reply, 0, 100), control::ReadResult::Ok);
    EXPECT_EQ(reply, "echo:one");
    ASSERT_EQ(control::readFrame(fd, reply, 0, 100), control::ReadResult::Ok);
    EXPECT_EQ(reply, "echo:two");
    ::close(fd);
}

TEST_F(ServerFixture, LengthsOutsideTheLimitsCloseWithoutReply) {
    start();
    // Zero, 8,000,000 and the largest uint32 are each rejected from the header alone, and the
    // handler never runs.
    for (uint32_t length : {0u, 8'000'000u, 0xFFFFFFFFu}) {
        int fd = rawConnect();
        sendBytes(fd, header(length));
        EXPECT_TRUE(closedWithoutReply(fd)) << length;
        ::close(fd);
        // waitFor, because the server logs on its own thread, possibly after the client saw the
        // close.
        EXPECT_TRUE(log.waitFor("request length " + std::to_string(length) + " outside"));
    }
    EXPECT_EQ(handled, 0);
}

TEST_F(ServerFixture, LargestRequestIsServed) {
    std::atomic<size_t> seen{0};
    start([&](std::string request, UnixSocketServer::Reply reply) {
        seen = request.size();
        reply("{}");
    });
    control::ControlClient client;
    // connect returns a false value on success, as clientAsUser also relies on.
    ASSERT_FALSE(client.connect(path));
    // A body of exactly kMaxRequestBytes is at the limit and still reaches the handler whole.
    auto reply = client.request(std::string(control::kMaxRequestBytes, 'x'));
    EXPECT_EQ(reply, "{}");
    EXPECT_EQ(seen, control::kMaxRequestBytes);
}

TEST_F(ServerFixture, ClientLeavingMidBodyCausesNoHandlerCall) {
    start();
    int fd = rawConnect();
    // The header promises 100 bytes, but only 11 follow before the close.
    sendBytes(fd, header(100) + "only a part");
    ::close(fd);
    EXPECT_TRUE(log.waitFor("client left in the middle of a request"));
    EXPECT_EQ(handled, 0);
}

TEST_F(ServerFixture, LateReplyIsDiscardedAndTheNextRequestGetsItsOwn) {
    std::mutex m;
    UnixSocketServer::Reply parked;
    // The slow request parks its Reply instead of answering, and replyTimeout of 200ms ends the
    // client's wait.
    start(
        [&](std::string request, UnixSocketServer::Reply reply) {
            if (request == "slow") {
                std::lock_guard lock(m);
                parked = std::move(reply);  // answered only after the wait is over
            } else {
                reply("reply:" + request);
            }
        },
        {.replyTimeout = 200ms, .access = {}});
    control::ControlClient client;
    ASSERT_FALSE(client.connect(path));
    EXPECT_EQ(client.request("slow"), "") << "no answer in time gives an empty body";
    {
        std::lock_guard lock(m);
        ASSERT_TRUE(parked);
        // The parked reply is called only after the timeout. The next request must then get its
        // own answer, not "late answer".
        parked("late answer");
    }
    EXPECT_EQ(client.request("next"), "reply:next");
}

TEST_F(ServerFixture, VanishedPeerDoesNotRaiseBrokenPipe) {
    start([](std::string, UnixSocketServer::Reply reply) {
        // The reply goes out 100 ms later from a detached thread, after the client has closed. At
        // 1 MiB it cannot fit in the socket buffer, so the write runs into the vanished peer.
        std::thread([reply] {
            std::this_thread::sleep_for(100ms);
            reply(std::string(1 << 20, 'r'));  // bigger than the socket buffer
        }).detach();
    });
    int fd = rawConnect();
    sendBytes(fd, frame("x"));
    ::close(fd);
    // Gives the detached reply time to run before the server is tested again.
    std::this_thread::sleep_for(400ms);
    // Still alive (SIGPIPE would have ended the test process) and still serving.
    control::ControlClient client;
    ASSERT_FALSE(client.connect(path));
    EXPECT_EQ(client.request("x")->size(), 1u << 20);
}

TEST_F(ServerFixture, SecondServerOnThePathTakesOver) {
    start();
    // A second server listens on the same path while the first still runs, and a new client
    // reaches the second.
    UnixSocketServer second(
        path, [](std::string, UnixSocketServer::Reply reply) { reply("second"); }, {});
    ASSERT_TRUE(second.listen());
    std::thread secondAcceptor([&] { second.acceptLoop(); });
    control::ControlClient client;
    ASSERT_FALSE(client.connect(path));
    EXPECT_EQ(client.request("x"), "second");
    second.stop();
    secondAcceptor.join();
}

TEST_F(ServerFixture, SocketFileModeFollowsTheAccessRule) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to own the socket file";
    start();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Without a group policy the socket file is mode 0600. With one, it is 0660, owned by root and
    // by the policy's group.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(log.contains("control access: root only (no group"));

    // The first server is stopped and its thread joined before start replaces both.
    server->stop();
    acceptor.join();
    PeerAccessPolicy groupPolicy;
    groupPolicy.group = 65534;
    groupPolicy.groupName = "nogroup";
    start(nullptr, {.replyTimeout = 1s, .access = groupPolicy});
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_uid, 0u);
}

// Runs a client as another user in a child process; returns the child's exit code:
// 0 = served, 1 = closed without answer, 2 = could not connect.
int clientAsUser(const std::string& path, uid_t uid, gid_t gid, std::vector<gid_t> groups) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // setgroups and setgid come before setuid, because once the child leaves root it can no
        // longer change its groups. Any failure exits with 9.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
            ::setuid(uid) != 0) {
            ::_exit(9);
        }
        control::ControlClient client;
        if (client.connect(path)) ::_exit(2);
        // _exit ends the child without running the inherited test process's exit handlers. A
        // missing or empty reply gives 1.
        auto reply = client.request("hello", std::chrono::seconds(3));
        ::_exit(reply && !reply->empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 when the child did not exit normally, for example when a signal ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ServerFixture, PeersOutsideRootAndTheGroupAreRefused) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to act as other users";
    PeerAccessPolicy policy;
    policy.group = 4242;
    policy.groupName = "testgroup";
    start(nullptr, {.replyTimeout = 1s, .access = policy});
    // Open the file (and its directory) to everyone so the kernel lets each client in and the
    // peer check decides.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    // uid and gid 65534 with no supplementary groups lie outside root and group 4242, so the
    // server closes without answering and logs the refusal.
    EXPECT_EQ(clientAsUser(path, 65534, 65534, {}), 1);
    EXPECT_TRUE(log.waitFor("control: refused connection from uid=65534"));
    EXPECT_EQ(clientAsUser(path, 65534, 4242, {}), 0) << "primary group counts";
    EXPECT_EQ(clientAsUser(path, 65534, 65534, {100, 4242}), 0) << "supplementary group counts";
    EXPECT_EQ(clientAsUser(path, 0, 0, {}), 0) << "root is always served";
}

TEST(PeerAccessPolicy, RootOnlyWithoutTheGroup) {
    PeerAccessPolicy rootOnly;
    // allows takes the uid, gid and supplementary groups. With no group configured only uid 0
    // passes, even for a peer whose groups list 4242.
    EXPECT_TRUE(rootOnly.allows({0, 0, {}}));
    EXPECT_FALSE(rootOnly.allows({1000, 4242, {4242}}));
}

}  // namespace
}  // namespace vpnhost
