// SPDX-License-Identifier: GPL-3.0-or-later
// The channel's way to its socket. OpenSSL's own socket BIO writes with
// write(2), which raises SIGPIPE on a peer that has gone; this one sends
// with MSG_NOSIGNAL, as every send of net/Sockets.h does, so the channel
// keeps that promise whatever the process does with the signal.
#include <openssl/bio.h>
#include <sys/socket.h>

#include <cerrno>

#include "lab/OpenSslLab.h"

namespace {

int SocketOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// A call that would block asks to be retried; any other failure does not.
int Finish(BIO* bio, ssize_t n, bool reading) {
    BIO_clear_retry_flags(bio);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (reading)
            BIO_set_retry_read(bio);
        else
            BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

int Write(BIO* bio, const char* data, int length) {
    ssize_t n = ::send(SocketOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return Finish(bio, n, false);
}

int Read(BIO* bio, char* data, int length) {
    ssize_t n = ::recv(SocketOf(bio), data, static_cast<size_t>(length), 0);
    return Finish(bio, n, true);
}

long Control(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* Method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(
            BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "vantrel lab socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, Write);
            BIO_meth_set_read(made, Read);
            BIO_meth_set_ctrl(made, Control);
            BIO_meth_set_create(made, Create);
        }
        return made;
    }();
    return method;
}

}  // namespace

BIO* NewSocketBio(int fd) {
    BIO_METHOD* method = Method();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio != nullptr)
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return bio;
}
