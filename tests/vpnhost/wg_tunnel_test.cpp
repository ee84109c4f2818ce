/*
 * Tests WgTunnel in two layers: the wg_text helpers and WgTunnel::allowedIPs are checked against
 * fixed inputs, and the engine itself is run against fake wireguard-go shell scripts. In the
 * engine tests, a FakeCommandRunner answers the interface probes and records the ip calls. Each
 * fake program writes its pid and arguments into the temp directory, and FakeUapiPeer plays the
 * program's configuration socket once the program announces its interface name. The tests read
 * those records after start or stop to check launch arguments, the requests sent, the retries, and
 * that the children are gone.
 */
#include "engines/wg_tunnel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "engines/engine_error.h"
#include "support/fake_command_runner.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tunnel/system_net.h"
#include "tunnel/system_net_linux.h"

namespace vpnhost {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Bytes 0..31 and 32..63 as keys, so their hex form is easy to spell.
constexpr const char* kClientKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kClientKeyHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kServerKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
constexpr const char* kServerKeyHex =
    "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";

// A file that does not exist or cannot be opened reads as an empty string, which pids() and the
// fake peer take to mean nothing has been written yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Signal 0 only checks the pid, and an exited child that has not been waited for still exists, so
// this turns true only once the child has been reaped.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// ---- Pure rules.

TEST(WgAllowedIPs, RoutesThenDottedDnsServersElseTheWholeInternet) {
    const Strings many(129, "10.2.0.0/16");
    struct Case {
        const char* name;
        Strings routes;
        Strings dns;
        Strings want;
    } cases[] = {
        {"split",
         {"10.1.0.0/16", "192.168.5.7"},
         {"10.1.0.53", "dns.example"},
         {"10.1.0.0/16", "192.168.5.7/32", "10.1.0.53/32"}},
        {"no routes", {}, {"10.1.0.53"}, {"0.0.0.0/0"}},
        {"129 routes", many, {"10.1.0.53"}, {"0.0.0.0/0"}},
        {"128 routes", Strings(128, "10.2.0.0/16"), {}, Strings(128, "10.2.0.0/16")},
        {"default among them", {"10.1.0.0/16", "0.0.0.0/0"}, {"10.1.0.53"}, {"0.0.0.0/0"}},
        {"not dotted quads",
         {"10.1.0.0/16"},
         {"300.1.1.1", "1.2.3", "1.1.1.1"},
         {"10.1.0.0/16", "1.1.1.1/32"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WgTunnel::allowedIPs(c.routes, c.dns), c.want) << c.name;
    }
}

// Strict standard base64: any text the decoder cannot take whole gives nullopt rather than a
// partial result, while empty text decodes to empty hex.
TEST(WgText, Base64ToHex) {
    struct Case {
        const char* text;
        std::optional<std::string> hex;
    } cases[] = {
        {kClientKey, kClientKeyHex},
        {"", ""},
        {"YWJj", "616263"},
        {"/+8=", "ffef"},
        {"AAECAw==", "00010203"},
        {"AAECAw=", std::nullopt},     // length not a multiple of four
        {"AAEC Aw=", std::nullopt},    // space
        {"AAECAw==\n", std::nullopt},  // line break
        {"AA=CAw==", std::nullopt},    // padding inside
        {"A===", std::nullopt},        // three padding characters
        {"====", std::nullopt},
        {"_-8=", std::nullopt},  // URL alphabet
        {"AAECA\xc3\xa4==", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wg_text::base64ToHex(c.text), c.hex) << c.text;
    }
}

// This is only the body: the engine adds the leading set=1 line and the closing blank line itself,
// as the full request in ConfiguresAReadyChildAndStopsIt shows. The allowed_ip lines keep the
// order given.
TEST(WgText, SetBodyLinesInOrder) {
    EXPECT_EQ(
        wg_text::uapiSetBody("0a0b", "0c0d", "10.0.0.1:51820", {"10.1.0.0/16", "10.1.0.53/32"}),
        "private_key=0a0b\n"
        "replace_peers=true\n"
        "public_key=0c0d\n"
        "endpoint=10.0.0.1:51820\n"
        "persistent_keepalive_interval=25\n"
        "allowed_ip=10.1.0.0/16\n"
        "allowed_ip=10.1.0.53/32\n");
}

TEST(WgText, Answers) {
    EXPECT_EQ(wg_text::uapiErrno("errno=0\n\n"), 0);
    EXPECT_EQ(wg_text::uapiErrno("errno=-22\n\n"), -22);
    EXPECT_EQ(wg_text::uapiErrno(""), std::nullopt);
    EXPECT_EQ(wg_text::uapiErrno("listen_port=1\n"), std::nullopt);

    // Counters add up over every peer, 100 + 1 and 200 + 2. A nonzero errno or an empty answer
    // yields nothing, even when counter lines are present.
    auto counters = wg_text::parseTransferCounters(
        "listen_port=51820\npublic_key=aa\ntx_bytes=100\nrx_bytes=200\n"
        "public_key=bb\ntx_bytes=1\nrx_bytes=2\nerrno=0\n\n");
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->txBytes, 101);
    EXPECT_EQ(counters->rxBytes, 202);
    EXPECT_FALSE(wg_text::parseTransferCounters("tx_bytes=5\nerrno=-71\n\n"));
    EXPECT_FALSE(wg_text::parseTransferCounters(""));
}

// Only output that lists the interface itself marks the name taken; empty output, error text for
// any name, and unrelated text all count as free.
TEST(WgText, InterfaceNamesAndCommands) {
    struct Case {
        const char* output;
        bool free;
    } cases[] = {
        {"Device \"utun85\" does not exist.\n", true},
        {"", true},
        {"ifconfig: interface utun9 does not exist", true},
        {"7: utun85: <POINTOPOINT,NOARP,UP> mtu 1420 qdisc fq_codel state UNKNOWN\n", false},
        {"utun85: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1380\n", false},
        {"something else entirely", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wg_text::interfaceIsFree(c.output, "utun85"), c.free) << c.output;
    }

    auto linuxProbe = wg_text::linux_wg::probeCall("utun85");
    EXPECT_EQ(linuxProbe.path, "/sbin/ip");
    EXPECT_THAT(linuxProbe.arguments, ElementsAre("link", "show", "utun85"));
    auto macProbe = wg_text::macos::probeCall("utun85");
    EXPECT_EQ(macProbe.path, "/sbin/ifconfig");
    EXPECT_THAT(macProbe.arguments, ElementsAre("utun85"));

    // Linux sets the address with a /32 prefix and then raises the link with its MTU. macOS gives
    // ifconfig the address as both ends of a point-to-point link and sets the MTU in a second
    // call.
    auto linuxCalls = wg_text::linux_wg::configureCalls("utun85", "10.7.0.2", 1420);
    ASSERT_EQ(linuxCalls.size(), 2u);
    EXPECT_THAT(linuxCalls[0].arguments,
                ElementsAre("addr", "replace", "10.7.0.2/32", "dev", "utun85"));
    EXPECT_THAT(linuxCalls[1].arguments,
                ElementsAre("link", "set", "dev", "utun85", "mtu", "1420", "up"));
    auto macCalls = wg_text::macos::configureCalls("utun85", "10.7.0.2", 1420);
    ASSERT_EQ(macCalls.size(), 2u);
    EXPECT_THAT(macCalls[0].arguments, ElementsAre("utun85", "inet", "10.7.0.2", "10.7.0.2", "up"));
    EXPECT_THAT(macCalls[1].arguments, ElementsAre("utun85", "mtu", "1420"));
}

// ---- The engine with fake wireguard-go programs.

// Stands in for the configuration socket of a fake program that cannot make one itself: once
// the program has written its interface name to `announceFile`, it listens on that name's
// socket, records each request and answers sets with `setAnswer` and gets with counters.
class FakeUapiPeer {
public:
    // The thread starts in the initializer list. thread_ is declared last, so every member serve()
    // reads is already built when it runs.
    FakeUapiPeer(std::string announceFile, std::string socketDir, std::string setAnswer)
        : announceFile_(std::move(announceFile)),
          socketDir_(std::move(socketDir)),
          setAnswer_(std::move(setAnswer)),
          thread_([this] { serve(); }) {}
    // serve() checks stop_ between connections and every 20 ms while idle, so the join returns
    // once any current request ends. The listener is closed after the join so the thread never
    // uses a closed descriptor.
    ~FakeUapiPeer() {
        stop_ = true;
        thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    // Copies the list under the lock, since the serving thread appends to it concurrently.
    Strings requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Two peers, so the engine's sums come to tx 101 and rx 202.
    static constexpr const char* kGetAnswer =
        "listen_port=40000\npublic_key=aa\ntx_bytes=100\nrx_bytes=200\n"
        "public_key=bb\ntx_bytes=1\nrx_bytes=2\nerrno=0\n\n";

private:
    void serve() {
        while (!stop_) {
            // Until the program announces its name there is no socket to listen on, so the
            // announce file is checked again every 5 ms.
            if (listener_ < 0) {
                listenOnceAnnounced();
                std::this_thread::sleep_for(5ms);
                continue;
            }
            // A 20 ms poll keeps the loop returning to check stop_.
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            // A one-second receive timeout keeps a client that never sends the closing blank line
            // from holding the thread.
            timeval tv{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string request;
            char buffer[1024];
            // A UAPI request ends with an empty line, which may arrive over several reads.
            while (request.find("\n\n") == std::string::npos) {
                ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            if (!request.empty()) {  // an empty one is the engine checking that we listen
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                // A request beginning with get=1 is answered with counters; anything else gets the
                // configured set answer.
                const std::string& answer =
                    request.rfind("get=1", 0) == 0 ? kGetAnswer : setAnswer_;
                (void)::write(connection, answer.data(), answer.size());
            }
            ::close(connection);
        }
    }

    void listenOnceAnnounced() {
        const std::string name = readFile(announceFile_);
        // Only a complete name ending in a newline counts. announceAndWait renames the file into
        // place, so it never shows half-written.
        if (name.empty() || name.back() != '\n') return;
        // This is the same place the engine looks: <socketDir>/<iface>.sock.
        const std::string path = socketDir_ + "/" + name.substr(0, name.size() - 1) + ".sock";
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        SystemNet::setUnixPath(address, path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 8) != 0) {
            // On failure the thread stops serving rather than retrying the same path.
            ADD_FAILURE() << "fake peer cannot listen on " << path;
            ::close(fd);
            stop_ = true;
            return;
        }
        // Open to everyone, whatever the umask, so the engine has something to restrict.
        ::chmod(path.c_str(), 0777);
        listener_ = fd;
    }

    const std::string announceFile_;
    const std::string socketDir_;
    const std::string setAnswer_;
    mutable std::mutex mutex_;
    Strings requests_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class WgTunnelWithFakes : public ::testing::Test {
protected:
    WgTunnelWithFakes()
        : runner_(std::make_shared<testsupport::FakeCommandRunner>()),
          net_(runner_, std::make_unique<LinuxSystemNetBackend>(*runner_)) {
        // Every name from utun80 to utun119, 40 in all, probes as missing and so counts as free;
        // tests that need a taken name answer it again.
        for (int unit = 80; unit <= 119; ++unit) {
            const std::string name = "utun" + std::to_string(unit);
            runner_->answer("/sbin/ip link show " + name,
                            {1, "Device \"" + name + "\" does not exist.\n"});
        }
    }

    // Every fake program records its pid, arguments and environment switch, says something on
    // standard error (which belongs in the daemon log), and then runs `body`.
    void writeProgram(const std::string& body) {
        // The program is launched as -f <iface>, so $2 is the interface name. The last argument
        // sets the execute bit.
        dir_.write("wireguard-go",
                   "#!/bin/sh\n"
                   "echo $$ >> '" +
                       dir_.file("pids") +
                       "'\n"
                       "echo \"$*\" >> '" +
                       dir_.file("args") +
                       "'\n"
                       "echo \"$WG_PROCESS_FOREGROUND\" > '" +
                       dir_.file("foreground") +
                       "'\n"
                       "echo \"fake wireguard-go on $2\" >&2\n" +
                       body,
                   true);
    }
    // A program that lives until it is signalled and tells the fake peer its interface name.
    std::string announceAndWait() const {
        // The name is written to a temporary file and then moved, so the peer reads it whole. exec
        // makes the recorded pid the sleeping process, so signals sent to that pid reach it.
        return "echo \"$2\" > '" + dir_.file("announce.tmp") + "' && mv '" +
               dir_.file("announce.tmp") + "' '" + dir_.file("announce") + "'\nexec sleep 30\n";
    }

    WgTunnel::Paths paths(double readinessSeconds = 0.5) const {
        WgTunnel::Paths p;
        // The first candidate does not exist, so start must skip to the second. A short readiness
        // wait keeps failing starts quick; tests that expect success pass 5 seconds.
        p.programCandidates = {dir_.file("missing/wireguard-go"), dir_.file("wireguard-go")};
        p.socketDir = dir_.file("run/wireguard");
        p.logPath = dir_.file("daemon.log");
        p.readinessSeconds = readinessSeconds;
        return p;
    }

    // No tunnel address and no port are set, so defaults apply and the endpoint uses port 51820.
    static ConnectParams params() {
        ConnectParams p;
        p.serverPublicKey = kServerKey;
        p.clientPrivateKey = kClientKey;
        return p;
    }

    // Each launch appends one pid, so the count equals the number of attempts.
    std::vector<pid_t> pids() const {
        std::vector<pid_t> result;
        std::istringstream lines(readFile(dir_.file("pids")));
        for (pid_t pid; lines >> pid;) result.push_back(pid);
        return result;
    }

    // Runs start and returns the error it raised.
    static EngineError startError(WgTunnel& tunnel, const ConnectParams& params,
                                  const std::string& serverIp = "10.0.0.1") {
        try {
            tunnel.start(params, serverIp, {}, {});
        } catch (const EngineError& error) {
            return error;
        }
        ADD_FAILURE() << "start did not fail";
        // A placeholder error, so the caller's checks still run after the failure has been
        // recorded.
        return EngineError("none", 0, "");
    }

    testsupport::TempDir dir_;
    testsupport::LogCapture log_;
    std::shared_ptr<testsupport::FakeCommandRunner> runner_;
    SystemNet net_;
};

TEST_F(WgTunnelWithFakes, MissingServerOrKeysAndMissingProgram) {
    struct Case {
        const char* name;
        std::optional<std::string> serverKey;
        std::optional<std::string> clientKey;
        std::string serverIp;
    } missing[] = {
        {"no server ip", kServerKey, kClientKey, ""},
        {"no server key", std::nullopt, kClientKey, "10.0.0.1"},
        {"empty server key", "", kClientKey, "10.0.0.1"},
        {"no client key", kServerKey, std::nullopt, "10.0.0.1"},
    };
    writeProgram("exit 0\n");
    for (const auto& c : missing) {
        ConnectParams p;
        p.serverPublicKey = c.serverKey;
        p.clientPrivateKey = c.clientKey;
        auto tunnel = WgTunnel::create(net_, paths());
        auto error = startError(*tunnel, p, c.serverIp);
        EXPECT_EQ(error.domain(), "WG") << c.name;
        EXPECT_EQ(error.code(), 1) << c.name;
        EXPECT_STREQ(error.what(), "WireGuard 需要 server / keys") << c.name;
    }

    // A directory and a file without the execute bit are not programs.
    std::filesystem::create_directories(dir_.file("dir/wireguard-go"));
    dir_.write("plain-wireguard-go", "#!/bin/sh\n", false);
    auto p = paths();
    p.programCandidates = {dir_.file("dir/wireguard-go"), dir_.file("plain-wireguard-go")};
    auto tunnel = WgTunnel::create(net_, p);
    // No candidate is an executable file, so start fails with code 2 before probing any name or
    // launching anything, as the empty transcript and absent pids file show.
    auto error = startError(*tunnel, params());
    EXPECT_EQ(error.code(), 2);
    EXPECT_STREQ(error.what(), "缺少 wireguard-go，请重新安装 helper");
    EXPECT_THAT(runner_->transcript(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(dir_.file("pids")));
}

TEST_F(WgTunnelWithFakes, ConfiguresAReadyChildAndStopsIt) {
    writeProgram(announceAndWait());
    FakeUapiPeer peer(dir_.file("announce"), paths().socketDir, "errno=0\n\n");
    auto tunnel = WgTunnel::create(net_, paths(5.0));
    auto p = params();
    p.clientIpAddress = "10.7.0.2/32";
    // The hostname among the DNS servers is dropped and the bare route gains /32, giving three
    // allowed_ip lines.
    tunnel->start(p, "10.0.0.1", {"10.1.0.53", "dns.example"}, {"10.1.0.0/16", "192.168.5.7"});

    EXPECT_EQ(tunnel->iface(), "utun80");
    EXPECT_EQ(tunnel->tunnelIp(), "10.7.0.2");
    EXPECT_THAT(peer.requests(),
                ElementsAre(std::string("set=1\n") + "private_key=" + kClientKeyHex + "\n" +
                            "replace_peers=true\n" + "public_key=" + kServerKeyHex + "\n" +
                            "endpoint=10.0.0.1:51820\n" + "persistent_keepalive_interval=25\n" +
                            "allowed_ip=10.1.0.0/16\n" + "allowed_ip=192.168.5.7/32\n" +
                            "allowed_ip=10.1.0.53/32\n" + "\n"));
    auto calls = runner_->calls();
    // One probe finds utun80 free, then two configuration calls follow; each command is expected
    // to carry a 1.5-second timeout.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].line, "/sbin/ip link show utun80");
    EXPECT_EQ(calls[1].line, "/sbin/ip addr replace 10.7.0.2/32 dev utun80");
    EXPECT_EQ(calls[2].line, "/sbin/ip link set dev utun80 mtu 1420 up");
    for (const auto& call : calls) EXPECT_EQ(call.timeout, 1.5) << call.line;

    // The child as launched: foreground switch, arguments, standard error into the log.
    EXPECT_EQ(readFile(dir_.file("args")), "-f utun80\n");
    EXPECT_EQ(readFile(dir_.file("foreground")), "1\n");
    EXPECT_THAT(readFile(paths().logPath), HasSubstr("fake wireguard-go on utun80"));
    const std::string socketPath = paths().socketDir + "/utun80.sock";
    struct stat info {};
    ASSERT_EQ(::stat(socketPath.c_str(), &info), 0);
    // The fake peer opened the socket to everyone, so this mode proves the engine tightened it to
    // owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(tunnel->txBytes(), 101);
    EXPECT_EQ(tunnel->rxBytes(), 202);
    EXPECT_TRUE(
        log_.contains("wg: using " + dir_.file("wireguard-go") + " endpoint=10.0.0.1:51820"));
    EXPECT_TRUE(log_.contains("wg: started iface=utun80 ip=10.7.0.2"));
    // The private key must appear in no log line, whether in base64 or in hex.
    for (const auto& line : log_.lines()) {
        EXPECT_THAT(line, ::testing::Not(HasSubstr(kClientKey)));
        EXPECT_THAT(line, ::testing::Not(HasSubstr(kClientKeyHex)));
    }

    const auto launched = pids();
    ASSERT_EQ(launched.size(), 1u);
    // stop() must reap the child, remove the socket and reset the counters to 0.
    tunnel->stop();
    EXPECT_TRUE(processGone(launched[0]));
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    EXPECT_EQ(tunnel->txBytes(), 0);
}

TEST_F(WgTunnelWithFakes, RejectedConfigurationFailsTheStart) {
    writeProgram(announceAndWait());
    FakeUapiPeer peer(dir_.file("announce"), paths().socketDir, "errno=-22\n\n");
    auto tunnel = WgTunnel::create(net_, paths(5.0));
    auto error = startError(*tunnel, params());
    EXPECT_EQ(error.code(), 6);
    EXPECT_STREQ(error.what(), "uapi set failed: errno=-22");
    // Exactly one request was sent, and none followed the rejection.
    EXPECT_THAT(peer.requests(), ElementsAre(HasSubstr("endpoint=10.0.0.1:51820\n")));
}

// Three attempts, each on a name no earlier one used and that the probe did not find taken.
TEST_F(WgTunnelWithFakes, ExitingChildGetsThreeAttemptsOnFreshNames) {
    // utun80 to utun84 probe as existing, so the first attempt uses utun85. Each exit moves on to
    // the next untried name, giving utun85, utun86 and utun87, and the retry after the first
    // failure is logged as attempt 1.
    for (int unit = 80; unit <= 84; ++unit) {
        const std::string name = "utun" + std::to_string(unit);
        runner_->answer("/sbin/ip link show " + name,
                        {0, std::to_string(unit) + ": " + name +
                                ": <POINTOPOINT,NOARP,UP,LOWER_UP> mtu 1420 qdisc fq_codel\n"});
    }
    writeProgram("exit 3\n");
    auto tunnel = WgTunnel::create(net_, paths(5.0));
    std::atomic<int> deaths{0};
    tunnel->setOnDead([&](const std::string&) { ++deaths; });
    auto p = params();
    // Port 443 replaces the default 51820 in the endpoint.
    p.port = 443;
    auto error = startError(*tunnel, p);

    // The error names the last name tried. An exit while start is still waiting counts as a failed
    // attempt, not a death, so onDead stays silent.
    EXPECT_EQ(error.code(), 3);
    EXPECT_STREQ(error.what(), "wireguard-go UAPI 未就绪 (utun87)");
    EXPECT_EQ(readFile(dir_.file("args")), "-f utun85\n-f utun86\n-f utun87\n");
    EXPECT_TRUE(log_.contains("wg: attempt 1 iface=utun86"));
    EXPECT_TRUE(log_.contains("wg: using " + dir_.file("wireguard-go") + " endpoint=10.0.0.1:443"));
    // Without clientIpAddress, the tunnel still reports 10.0.0.2.
    EXPECT_EQ(tunnel->tunnelIp(), "10.0.0.2");
    EXPECT_EQ(deaths, 0);
    EXPECT_FALSE(log_.contains("wg: process exited"));
}

TEST_F(WgTunnelWithFakes, AllNamesTaken) {
    // Every one of the 40 names exists: one probe each makes 40 calls, the error is code 7, and no
    // program is launched.
    for (int unit = 80; unit <= 119; ++unit) {
        const std::string name = "utun" + std::to_string(unit);
        runner_->answer("/sbin/ip link show " + name, {0, "9: " + name + ": <UP> mtu 1420\n"});
    }
    writeProgram("exec sleep 30\n");
    auto tunnel = WgTunnel::create(net_, paths());
    auto error = startError(*tunnel, params());
    EXPECT_EQ(error.code(), 7);
    EXPECT_STREQ(error.what(), "无可用 utun 名");
    EXPECT_EQ(runner_->calls().size(), 40u);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("pids")));
}

// A socket file alone is not readiness: one left by a killed child refuses connections.
TEST_F(WgTunnelWithFakes, NoListeningSocketMeansNotReady) {
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"no socket", "exec sleep 30\n"},
        {"dead socket file", ": > \"" + paths().socketDir + "/$2.sock\"\nexec sleep 30\n"},
    };
    // Both cases make three attempts, on utun80 to utun82, each within the 0.5-second readiness
    // wait, and every launched child must be reaped.
    for (const auto& c : cases) {
        // The pids file is cleared so each case counts only its own launches.
        std::filesystem::remove(dir_.file("pids"));
        writeProgram(c.body);
        auto tunnel = WgTunnel::create(net_, paths());
        auto error = startError(*tunnel, params());
        EXPECT_EQ(error.code(), 3) << c.name;
        EXPECT_STREQ(error.what(), "wireguard-go UAPI 未就绪 (utun82)") << c.name;
        const auto launched = pids();
        EXPECT_EQ(launched.size(), 3u) << c.name;
        for (pid_t pid : launched) EXPECT_TRUE(processGone(pid)) << c.name;
    }
}

TEST_F(WgTunnelWithFakes, UnexpectedExitIsReportedOnce) {
    writeProgram(announceAndWait());
    FakeUapiPeer peer(dir_.file("announce"), paths().socketDir, "errno=0\n\n");
    auto tunnel = WgTunnel::create(net_, paths(5.0));
    std::promise<std::string> reason;
    std::atomic<int> deaths{0};
    tunnel->setOnDead([&](const std::string& r) {
        if (++deaths == 1) reason.set_value(r);
    });
    tunnel->start(params(), "10.0.0.1", {}, {});

    ASSERT_EQ(pids().size(), 1u);
    ::kill(pids()[0], SIGKILL);
    auto dead = reason.get_future();
    ASSERT_EQ(dead.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(dead.get(), "WIREGUARD_PROCESS_EXIT");
    // SIGKILL ends the program, so the log shows status 137, which is 128 plus signal 9.
    EXPECT_TRUE(log_.contains("wg: process exited status=137"));
    // Stopping after the death must not report it again.
    tunnel->stop();
    EXPECT_EQ(deaths, 1);
}

TEST_F(WgTunnelWithFakes, StopKillsAChildThatIgnoresSigterm) {
    // The trap makes the program ignore SIGTERM, so stop() has to escalate to SIGKILL. A death
    // caused by stop() is not reported.
    writeProgram("trap '' TERM\n" + announceAndWait());
    FakeUapiPeer peer(dir_.file("announce"), paths().socketDir, "errno=0\n\n");
    auto tunnel = WgTunnel::create(net_, paths(5.0));
    std::atomic<int> deaths{0};
    tunnel->setOnDead([&](const std::string&) { ++deaths; });
    tunnel->start(params(), "10.0.0.1", {}, {});
    ASSERT_EQ(pids().size(), 1u);

    tunnel->stop();
    EXPECT_TRUE(processGone(pids()[0]));
    EXPECT_TRUE(log_.contains("still running after SIGTERM, sending SIGKILL"));
    EXPECT_EQ(deaths, 0);
}

// The controller's forced clean-up may stop the tunnel from another thread while start waits.
TEST_F(WgTunnelWithFakes, StopDuringStartEndsTheAttempts) {
    writeProgram("exec sleep 30\n");
    auto tunnel = WgTunnel::create(net_, paths(30.0));
    // start runs on another thread with a 30-second readiness wait; the loop below gives the first
    // launch up to 5 seconds to appear.
    auto started = std::async(std::launch::async, [&] { return startError(*tunnel, params()); });
    for (int i = 0; i < 500 && pids().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(pids().size(), 1u);
    tunnel->stop();

    // start must return well before the 30 seconds are up, with an error that names no interface
    // and with no second attempt logged.
    ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
    auto error = started.get();
    EXPECT_EQ(error.code(), 3);
    EXPECT_STREQ(error.what(), "wireguard-go UAPI 未就绪");
    EXPECT_FALSE(log_.contains("wg: attempt 1"));
    ASSERT_EQ(pids().size(), 1u);
    EXPECT_TRUE(processGone(pids()[0]));
}

}  // namespace
}  // namespace vpnhost
