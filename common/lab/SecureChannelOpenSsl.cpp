// SPDX-License-Identifier: GPL-3.0-or-later
// The lab channel over OpenSSL: the TLS handshake against one deadline, then
// reads and writes that behave as the blocking socket calls did.
//
// The socket stays non-blocking for the channel's life. An SSL object must
// not be used by two threads at once, so each SSL call is made under the
// channel's mutex, and all waiting on the socket happens outside it: a
// reader waiting for bytes never holds up a writer, nor the other way round.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "lab/LabCrypto.h"
#include "lab/LabHandshake.h"
#include "lab/OpenSslLab.h"
#include "lab/SecureChannel.h"

struct SecureChannel {
    int fd = -1;
    SSL* ssl = nullptr;
    std::mutex mutex;
    // Whatever OpenSSL holds beyond the bytes it has decrypted is part of a
    // record whose rest is still on the way: set when a read wanted more.
    bool starved = false;
    // The client's: the certificate the lab key names, and whether the
    // server showed another.
    Digest256 pinned{};
    bool pinMismatch = false;
    // Until the handshake is through, no send waits past its deadline,
    // whatever the socket's own time-out.
    bool inHandshake = true;
    LabDeadline deadline{};
};

namespace {

// The first byte of every TLS connection: a handshake record.
constexpr unsigned char kTlsHandshakeRecord = 0x16;
// A message's header goes out in the record of its payload's first bytes.
constexpr size_t kRecordBytes = 16 * 1024;
// One write call's share: a reader waits for the mutex no longer than it
// takes to encrypt this much.
constexpr size_t kWriteSliceBytes = 256 * 1024;

// Waits up to timeoutMs (-1: for ever) for events on fd; false on time-out.
bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        return n != 0;
    }
}

// The socket's own time-out for the direction (SO_SNDTIMEO, SO_RCVTIMEO) in
// milliseconds, -1 when none is set: a blocking call would wait that long.
int SocketTimeoutMs(int fd, int option) {
    timeval timeout{};
    socklen_t length = sizeof(timeout);
    if (::getsockopt(fd, SOL_SOCKET, option, &timeout, &length) != 0 ||
        (timeout.tv_sec == 0 && timeout.tv_usec == 0))
        return -1;
    return static_cast<int>(timeout.tv_sec * 1000 + (timeout.tv_usec + 999) / 1000);
}

// One SSL call under the mutex: its result as SSL_get_error reports it
// (SSL_ERROR_NONE on success), with errno kept for SSL_ERROR_SYSCALL. The
// thread's error queue keeps the call's reasons until the next call.
template <class Call>
int Locked(SecureChannel& channel, Call call) {
    std::lock_guard<std::mutex> lock(channel.mutex);
    ERR_clear_error();
    errno = 0;  // an end of stream leaves it alone: 0 then tells it from a failure
    int result = call(channel.ssl);
    if (result == 1)
        return SSL_ERROR_NONE;
    int saved = errno;
    int error = SSL_get_error(channel.ssl, result);
    errno = saved;
    return error;
}

// Waits as the error asks (readable or writable), up to timeoutMs; false on
// time-out.
bool WaitAsAsked(int fd, int error, int timeoutMs) {
    return WaitFor(fd, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, timeoutMs);
}

// A write that wants a read (only a renegotiation asks that, and the
// channel refuses those) cannot wait on the socket: the reader thread takes
// its bytes. It is tried again after this pause, never in a tight loop.
constexpr int kWriteWantsReadPauseMs = 5;

// Like a blocking send, fails after SO_SNDTIMEO without progress; during
// the handshake, at its deadline.
bool WriteAll(SecureChannel& channel, const uint8_t* data, size_t length) {
    constexpr int kNotAsked = -2;
    int timeoutMs = kNotAsked;  // asked of the socket only when a write must wait
    int pausedMs = 0;
    while (length > 0) {
        size_t slice = std::min(length, kWriteSliceBytes);
        size_t written = 0;
        int error =
            Locked(channel, [&](SSL* ssl) { return SSL_write_ex(ssl, data, slice, &written); });
        if (error == SSL_ERROR_NONE) {
            data += written;
            length -= written;
            pausedMs = 0;
            continue;
        }
        bool waited = false;
        if (channel.inHandshake)
            timeoutMs = MillisecondsLeft(channel.deadline);
        else if (timeoutMs == kNotAsked)
            timeoutMs = SocketTimeoutMs(channel.fd, SO_SNDTIMEO);
        if (error == SSL_ERROR_WANT_WRITE) {
            waited = WaitFor(channel.fd, POLLOUT, timeoutMs);
        } else if (error == SSL_ERROR_WANT_READ) {
            ::poll(nullptr, 0, kWriteWantsReadPauseMs);
            pausedMs += kWriteWantsReadPauseMs;
            waited = timeoutMs < 0 || pausedMs < timeoutMs;
        } else {
            ERR_clear_error();
            return false;
        }
        if (!waited) {
            errno = EAGAIN;
            return false;
        }
    }
    return true;
}

// The socket's blocking mode back as it was, after a failed handshake.
void RestoreFlags(int fd, int flags) {
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags);
}

// The server's certificate, checked by its fingerprint alone: the lab key
// pins it, so no CA, name or date says anything more.
int CheckPinned(X509_STORE_CTX* store, void*) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* channel = ssl != nullptr ? static_cast<SecureChannel*>(SSL_get_app_data(ssl)) : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    unsigned char* der = nullptr;
    int length = leaf != nullptr ? i2d_X509(leaf, &der) : -1;
    bool pinned = false;
    if (channel != nullptr && length > 0) {
        Digest256 fingerprint = Sha256(der, static_cast<size_t>(length));
        pinned = fingerprint == channel->pinned;
        channel->pinMismatch = !pinned;
    }
    OPENSSL_free(der);
    if (!pinned)
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return pinned ? 1 : 0;
}

// Record-layer refusals: what the peer sent is no TLS at all.
bool NotTlsReason(unsigned long error) {
    if (ERR_GET_LIB(error) != ERR_LIB_SSL)
        return false;
    switch (ERR_GET_REASON(error)) {
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_UNKNOWN_PROTOCOL:
        case SSL_R_HTTP_REQUEST:
        case SSL_R_HTTPS_PROXY_REQUEST:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_RECORD_LENGTH_MISMATCH:
        case SSL_R_WRONG_SSL_VERSION:
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_UNEXPECTED_RECORD:
        case SSL_R_LENGTH_TOO_SHORT:
        case SSL_R_ENCRYPTED_LENGTH_TOO_LONG:
            return true;
        default:
            return false;
    }
}

// How a TLS handshake that stopped with error ended.
LabHandshakeEnd HandshakeFailure(SecureChannel& channel, int error, std::string& why) {
    if (channel.pinMismatch) {
        why = "the server's certificate is not the one the lab key names";
        ERR_clear_error();
        return LabHandshakeEnd::WrongKey;
    }
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
        why = errno != 0 ? std::string("the connection failed during TLS: ") + std::strerror(errno)
                         : "the peer closed the connection during TLS";
        ERR_clear_error();
        return LabHandshakeEnd::Failed;
    }
    bool notTls = NotTlsReason(ERR_peek_error());
    why = (notTls ? "the peer does not speak TLS: " : "TLS failed: ") + OpenSslReason("refused");
    return notTls ? LabHandshakeEnd::NotTls : LabHandshakeEnd::Failed;
}

// The server's look at the first byte: anything but a TLS record is another
// protocol (the open lab's header, say), told at once rather than after
// OpenSSL has waited for a whole record header.
LabHandshakeEnd FirstByte(int fd, LabDeadline deadline, std::string& why) {
    for (;;) {
        unsigned char first = 0;
        ssize_t n = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 1) {
            if (first == kTlsHandshakeRecord)
                return LabHandshakeEnd::Done;
            why = "the peer does not speak TLS";
            return LabHandshakeEnd::NotTls;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            why = "the peer closed the connection before TLS";
            return LabHandshakeEnd::Failed;
        }
        int left = MillisecondsLeft(deadline);
        if (left == 0 || !WaitFor(fd, POLLIN, left)) {
            why = "no TLS from the peer in time";
            return LabHandshakeEnd::TimedOut;
        }
    }
}

// SSL_accept or SSL_connect until done, waiting on the socket before the
// deadline.
LabHandshakeEnd DriveTls(SecureChannel& channel, bool server, LabDeadline deadline,
                         std::string& why) {
    for (;;) {
        int error = Locked(
            channel, [server](SSL* ssl) { return server ? SSL_accept(ssl) : SSL_connect(ssl); });
        if (error == SSL_ERROR_NONE)
            return LabHandshakeEnd::Done;
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return HandshakeFailure(channel, error, why);
        int left = MillisecondsLeft(deadline);
        if (left == 0 || !WaitAsAsked(channel.fd, error, left)) {
            why = "TLS did not finish in time";
            return LabHandshakeEnd::TimedOut;
        }
    }
}

// The whole handshake of either end: TLS, then the lab's proof.
LabHandshakeEnd Handshake(int fd, SSL_CTX* context, const LabKey& key, bool server, int timeoutMs,
                          SecureChannelPtr& channel, std::string& why) {
    LabDeadline deadline = LabDeadlineAfter(timeoutMs);
    channel.reset();
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        why = std::string("cannot set up the socket: ") + std::strerror(errno);
        return LabHandshakeEnd::Failed;
    }
    LabHandshakeEnd end = server ? FirstByte(fd, deadline, why) : LabHandshakeEnd::Done;
    SecureChannelPtr made(new SecureChannel);
    made->fd = fd;
    made->pinned = key.serverFingerprint;
    made->deadline = deadline;
    made->ssl = end == LabHandshakeEnd::Done ? SSL_new(context) : nullptr;
    BIO* bio = made->ssl != nullptr ? NewSocketBio(fd) : nullptr;
    if (bio != nullptr) {
        SSL_set_bio(made->ssl, bio, bio);
    } else if (end == LabHandshakeEnd::Done) {
        why = "TLS refused to start: " + OpenSslReason("out of memory");
        end = LabHandshakeEnd::Failed;
    }
    if (end == LabHandshakeEnd::Done) {
        SSL_set_app_data(made->ssl, made.get());
        end = DriveTls(*made, server, deadline, why);
    }
    if (end == LabHandshakeEnd::Done) {
        end = server ? CheckLabClient(fd, *made, key, deadline, why)
                     : ProveLabClient(fd, *made, key, deadline, why);
    }
    if (end != LabHandshakeEnd::Done) {
        made.reset();
        RestoreFlags(fd, flags);
        return end;
    }
    made->inHandshake = false;
    channel = std::move(made);
    return LabHandshakeEnd::Done;
}

}  // namespace

void SecureChannelDeleter::operator()(SecureChannel* channel) const {
    if (channel->ssl != nullptr) {
        // A close_notify where the socket takes it at once; nothing waits.
        if (SSL_is_init_finished(channel->ssl))
            SSL_shutdown(channel->ssl);
        ERR_clear_error();
        SSL_free(channel->ssl);
    }
    delete channel;
}

LabHandshakeEnd AcceptLabChannel(int fd, const LabServerIdentity& identity, const LabKey& key,
                                 int timeoutMs, SecureChannelPtr& channel, std::string& why) {
    return Handshake(fd, identity.context, key, true, timeoutMs, channel, why);
}

LabHandshakeEnd ConnectLabChannel(int fd, const LabKey& key, int timeoutMs,
                                  SecureChannelPtr& channel, std::string& why) {
    SSL_CTX* context = NewLabTlsContext(false);
    if (context == nullptr) {
        why = "TLS refused to start: " + OpenSslReason("out of memory");
        return LabHandshakeEnd::Failed;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, CheckPinned, nullptr);
    LabHandshakeEnd end = Handshake(fd, context, key, false, timeoutMs, channel, why);
    SSL_CTX_free(context);  // the connection keeps its own reference
    return end;
}

// The header of a message and its payload's first bytes leave as one
// record; the rest of the payload goes straight from the caller's buffer.
long SecureSendRanges(SecureChannel& channel, const ByteRange* ranges, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += ranges[i].length;
    int next = 0;
    size_t skip = 0;
    if (count == 2 && ranges[0].length < kRecordBytes && ranges[1].length > 0) {
        uint8_t record[kRecordBytes];
        skip = std::min(ranges[1].length, kRecordBytes - ranges[0].length);
        std::memcpy(record, ranges[0].data, ranges[0].length);
        std::memcpy(record + ranges[0].length, ranges[1].data, skip);
        if (!WriteAll(channel, record, ranges[0].length + skip))
            return -1;
        next = 1;
    }
    for (; next < count; ++next, skip = 0) {
        const auto* data = static_cast<const uint8_t*>(ranges[next].data);
        if (!WriteAll(channel, data + skip, ranges[next].length - skip))
            return -1;
    }
    return static_cast<long>(total);
}

long SecureRecv(SecureChannel& channel, void* data, size_t length, bool dontWait) {
    if (length == 0)
        return 0;
    for (;;) {
        size_t got = 0;
        int error = Locked(channel, [&](SSL* ssl) {
            int result = SSL_read_ex(ssl, data, length, &got);
            channel.starved = result != 1 && SSL_get_error(ssl, result) == SSL_ERROR_WANT_READ;
            return result;
        });
        switch (error) {
            case SSL_ERROR_NONE:
                return static_cast<long>(got);
            case SSL_ERROR_ZERO_RETURN:
                return 0;
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                break;
            case SSL_ERROR_SYSCALL:
                ERR_clear_error();
                return errno == 0 ? 0 : -1;
            default:
                ERR_clear_error();
                return -1;
        }
        if (dontWait)
            return kRecvWouldBlock;
        // A blocking receive fails after SO_RCVTIMEO without a byte.
        if (!WaitAsAsked(channel.fd, error, SocketTimeoutMs(channel.fd, SO_RCVTIMEO))) {
            errno = EAGAIN;
            return -1;
        }
    }
}

bool SecureHasPending(SecureChannel& channel) {
    std::lock_guard<std::mutex> lock(channel.mutex);
    return SSL_pending(channel.ssl) > 0 || (!channel.starved && SSL_has_pending(channel.ssl));
}
