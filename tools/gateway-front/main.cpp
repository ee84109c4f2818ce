// talvoren-gateway-front: the gateway's web sign-in in front of ocserv, for the demo world and
// the end-to-end tests. See usage() for what it does.

#include "front_server.h"
#include "log_line.h"
#include "options.h"
#include "upstream.h"

#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <iostream>

using namespace gateway_front;

namespace {

// Runs until the process ends: each accepted socket is served by its own coroutine on the
// acceptor's executor, so a failing connection ends only itself and the loop moves on to the next
// accept.
asio::awaitable<void> acceptLoop(asio::ip::tcp::acceptor& acceptor, FrontServer& server) {
    for (;;) {
        std::error_code error;
        auto socket =
            co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            // Out of descriptors, most likely: let connections finish before trying again.
            logLine("accept failed: " + error.message());
            // Waiting 200 ms keeps a persistent accept error from spinning the loop; the wait's
            // own error is ignored and the loop simply tries again.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(200));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        // Exceptions escaping serve() arrive in this handler as an exception_ptr and are logged; a
        // normal end arrives as null and is ignored.
        asio::co_spawn(acceptor.get_executor(), server.serve(std::move(socket)),
                       [](std::exception_ptr thrown) {
                           if (!thrown) return;
                           try {
                               std::rethrow_exception(thrown);
                           } catch (const std::exception& e) {
                               logLine(std::string("connection ended by an error: ") + e.what());
                           }
                       });
    }
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, a write to a peer that has gone away fails with an error code instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // argv[0] is skipped; a parse problem comes back as text in the variant and leads to the usage
    // text and exit status 2.
    const auto parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        logLine(*problem);
        std::cerr << usage();
        return 2;
    }
    const auto& options = std::get<Options>(parsed);
    if (options.help) {
        std::cout << usage();
        return 0;
    }
    try {
        // io.run() is called once from main, so every coroutine and the shared server, upstream
        // and token store run on this single thread.
        asio::io_context io(1);
        asio::ssl::context tls(asio::ssl::context::tls_server);
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
        tls.use_certificate_chain_file(options.cert);
        tls.use_private_key_file(options.key, asio::ssl::context::pem);
        Upstream upstream(io, options.upstream, options.upstreamCa);
        TokenStore tokens;
        FrontServer server(tls, upstream, tokens);

        const auto address = asio::ip::make_address(options.listen.host);
        asio::ip::tcp::acceptor acceptor(io);
        const asio::ip::tcp::endpoint endpoint(
            address, static_cast<unsigned short>(std::stoi(options.listen.port)));
        acceptor.open(endpoint.protocol());
        // reuse_address lets a restarted front bind the port while old connections still linger in
        // TIME_WAIT.
        acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        logLine("listening on " + options.listen.text());
        // acceptor, server, upstream and tokens live on this stack frame, which stays alive while
        // io.run() is running the coroutines that use them.
        asio::co_spawn(io, acceptLoop(acceptor, server), asio::detached);
        io.run();
    } catch (const std::exception& e) {
        // Setup failures, such as an unreadable certificate, key or CA, a bad listen address or a
        // failed bind, end here with exit status 1.
        logLine(std::string("cannot start: ") + e.what());
        return 1;
    }
    return 0;
}
