/*
 * Runs an OpenSSL client session over two memory BIOs, so that all socket I/O goes through asio.
 * handshakeStep repeats SSL_do_handshake, feeding socket bytes into the input BIO and flushing
 * whatever OpenSSL wrote. queueRecord encrypts into pending_; flush and sendPending move pending_
 * into sending_ for one async_write at a time and wake the waiters once nothing is left. asyncRead
 * first takes plaintext OpenSSL can already decrypt, then reads more ciphertext and retries. The
 * completions hold shared_from_this, so a shared_ptr must own the channel before any async call.
 */
#include "engines/tls_channel.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace vpnhost {

TlsChannel::TlsChannel(asio::io_context& io, SSL_CTX* context) : socket_(io) {
    ssl_ = SSL_new(context);
    input_ = BIO_new(BIO_s_mem());
    output_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, input_, output_);  // the SSL object owns both from here
    // Client role, so the first SSL_do_handshake produces the opening flight.
    SSL_set_connect_state(ssl_);
}

// SSL_free also frees both BIOs handed over by SSL_set_bio.
TlsChannel::~TlsChannel() { SSL_free(ssl_); }

void TlsChannel::close() {
    // Errors are discarded so that closing an already closed socket does not throw; cancel makes
    // pending handlers run with operation_aborted.
    std::error_code ignored;
    socket_.cancel(ignored);
    socket_.close(ignored);
}

TlsChannel::Failure TlsChannel::sslFailure(int result, const char* during) {
    // Classified first, since SSL_get_error inspects the error queue that ERR_get_error below
    // consumes.
    const int kind = SSL_get_error(ssl_, result);
    std::string text;
    if (unsigned long error = ERR_get_error()) {
        const char* reason = ERR_reason_error_string(error);
        text = reason ? reason : "TLS error";
    } else if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN) {
        text = "connection closed during " + std::string(during);
    } else {
        text = "TLS error " + std::to_string(kind) + " during " + during;
    }
    // A failed certificate check is appended in parentheses to whichever text was chosen.
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    // Leftover queue entries would mislead the next SSL_get_error.
    ERR_clear_error();
    // Every TLS failure carries connection_aborted; only the text differs.
    return {asio::error::make_error_code(asio::error::connection_aborted), text};
}

void TlsChannel::moveOutput() {
    char chunk[16384];
    int n;
    while ((n = BIO_read(output_, chunk, sizeof chunk)) > 0) pending_.append(chunk, static_cast<size_t>(n));
}

void TlsChannel::asyncHandshake(Done done) { handshakeStep(std::move(done)); }

void TlsChannel::handshakeStep(Done done) {
    const int result = SSL_do_handshake(ssl_);
    moveOutput();
    // The last flight OpenSSL wrote still has to reach the socket before success is reported.
    if (result == 1) return flush(std::move(done));
    if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
        // The alert OpenSSL wrote goes out first, so the peer learns why.
        auto failure = sslFailure(result, "the handshake");
        return flush([done, failure](const Failure&) { done(failure); });
    }
    // Send our part, then wait for the peer's.
    flush([self = shared_from_this(), done](const Failure& sent) {
        if (sent) return done(sent);
        self->socket_.async_read_some(
            asio::buffer(self->cipherIn_), [self, done](const std::error_code& error, size_t n) {
                if (error) return done({error, error == asio::error::eof ? "connection closed during the handshake" : error.message()});
                // A partial record just yields another WANT_READ and another socket read.
                BIO_write(self->input_, self->cipherIn_.data(), static_cast<int>(n));
                self->handshakeStep(done);
            });
    });
}

void TlsChannel::queueRecord(const char* data, size_t length) {
    // A memory BIO takes everything, so one call is one whole record.
    if (length > 0) SSL_write(ssl_, data, static_cast<int>(length));
    moveOutput();
}

void TlsChannel::flush(Done done) {
    moveOutput();
    // A waiter added during a write in flight is served when that write chain empties pending_.
    if (done) flushWaiters_.push_back(std::move(done));
    // Only one async_write runs at a time; the running one's completion calls sendPending and
    // picks up new data.
    if (sending_.empty()) sendPending();
}

void TlsChannel::sendPending() {
    if (pending_.empty()) {
        // Moved out first so a waiter that calls flush again lands in a fresh list.
        auto waiters = std::move(flushWaiters_);
        flushWaiters_.clear();
        for (auto& waiter : waiters) waiter({});
        return;
    }
    // sending_ must stay untouched until the write completes, because the buffer refers to it.
    sending_.swap(pending_);
    pending_.clear();
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = shared_from_this()](const std::error_code& error, size_t) {
                          self->sending_.clear();
                          // Every waiter gets the error; whatever is still in pending_ stays
                          // queued.
                          if (error) {
                              auto waiters = std::move(self->flushWaiters_);
                              self->flushWaiters_.clear();
                              for (auto& waiter : waiters) waiter({error, error.message()});
                              return;
                          }
                          self->sendPending();
                      });
}

void TlsChannel::asyncRead(std::string& into, size_t maxBytes, std::function<void(const Failure&)> done) {
    // What OpenSSL can already decrypt comes first.
    const size_t before = into.size();
    int result = 0;
    // Counted from `before`, so existing content of `into` does not count: with 40 bytes already
    // there and maxBytes 100, reading stops at 140.
    while (into.size() - before < maxBytes) {
        char plain[16384];
        const size_t want = std::min(sizeof plain, maxBytes - (into.size() - before));
        result = SSL_read(ssl_, plain, static_cast<int>(want));
        if (result <= 0) break;
        into.append(plain, static_cast<size_t>(result));
    }
    moveOutput();  // TLS 1.3 may answer post-handshake messages
    // Starts a send only if none is in flight.
    if (!pending_.empty() && sending_.empty()) sendPending();
    if (into.size() > before) {
        // Posted, so `done` never runs inside the caller of asyncRead.
        return asio::post(socket_.get_executor(), [done] { done({}); });
    }
    const int kind = SSL_get_error(ssl_, result);
    // The peer's TLS close is reported as end of stream.
    if (kind == SSL_ERROR_ZERO_RETURN) {
        return asio::post(socket_.get_executor(),
                          [done] { done({asio::error::make_error_code(asio::error::eof), "nil"}); });
    }
    if (kind != SSL_ERROR_WANT_READ) {
        auto failure = sslFailure(result, "reading");
        return asio::post(socket_.get_executor(), [done, failure] { done(failure); });
    }
    socket_.async_read_some(asio::buffer(cipherIn_), [self = shared_from_this(), &into, maxBytes,
                                                      done](const std::error_code& error, size_t n) {
        // Bytes that arrive together with an error are still fed in; only an error without data
        // ends the read.
        if (n > 0) BIO_write(self->input_, self->cipherIn_.data(), static_cast<int>(n));
        if (error && n == 0) {
            return done({error, error == asio::error::eof ? "nil" : error.message()});
        }
        self->asyncRead(into, maxBytes, done);
    });
}

}  // namespace vpnhost
