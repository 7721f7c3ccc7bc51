// SPDX-License-Identifier: GPL-3.0-or-later
#include "LwsRelay.h"

#include <libwebsockets.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "protocol/FrameIO.h"
#include "relay/ServerProgram.h"

namespace {

// One payload with the headroom libwebsockets writes its frame header into;
// shared by every viewer's queue.
using Unit = std::shared_ptr<std::vector<unsigned char>>;

constexpr size_t kQueueLimit = 150;  // the same bound as a relay viewer's queue

// libwebsockets allocates this as raw memory for each connection and runs no constructor, so it
// holds a pointer: Callback makes the deque on ESTABLISHED and deletes it on CLOSED.
struct Session {
    std::deque<Unit>* queue;
};

std::mutex arrivedMutex;
std::deque<Unit> arrived;  // from the presenter thread, for the service thread
lws_context* context = nullptr;
std::set<Session*> sessions;  // service thread only

// Runs on the service thread after ReadPresenter's wake-up. It puts the same buffer, by pointer,
// into the queue of each session and then asks for writable callbacks, where the sending happens.
void HandOut(const lws_protocols* protocol) {
    std::deque<Unit> units;
    {
        std::lock_guard<std::mutex> lock(arrivedMutex);
        // Taking the whole batch in one swap keeps the lock short, and nothing is lost when
        // several wake-ups merge into one.
        units.swap(arrived);
    }
    for (Session* session : sessions) {
        for (const Unit& unit : units) {
            // A full queue is dropped whole, not trimmed: with 150 units waiting, the next one
            // leaves a queue of 1, so a slow viewer skips ahead and memory stays bounded.
            if (session->queue->size() >= kQueueLimit)
                session->queue->clear();
            session->queue->push_back(unit);
        }
    }
    if (!units.empty())
        lws_callback_on_writable_all_protocol(context, protocol);
}

int Callback(lws* wsi, lws_callback_reasons reason, void* user, void*, size_t) {
    auto* session = static_cast<Session*>(user);
    switch (reason) {
        case LWS_CALLBACK_ESTABLISHED: {
            // The same socket option as the Server's connections; optionally
            // a send buffer that takes whole units, so that libwebsockets
            // need not keep the rest of a partly sent one.
            int fd = lws_get_socket_fd(wsi);
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            if (const char* bytes = std::getenv("LWS_SEND_BUFFER")) {
                int size = std::atoi(bytes);
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
            }
            session->queue = new std::deque<Unit>();
            sessions.insert(session);
            break;
        }
        case LWS_CALLBACK_CLOSED:
            sessions.erase(session);
            delete session->queue;
            session->queue = nullptr;
            break;
        case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
            // lws_cancel_service leads here, on the service thread. The event belongs to no
            // viewer, so session must not be used.
            HandOut(lws_get_protocol(wsi));
            break;
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            if (session->queue->empty())
                break;
            Unit unit = session->queue->front();
            session->queue->pop_front();
            // A negative result means the connection has failed; returning -1 has libwebsockets
            // close it, and CLOSED then frees the queue.
            if (lws_write(wsi, unit->data() + LWS_PRE, unit->size() - LWS_PRE, LWS_WRITE_BINARY) <
                0)
                return -1;
            // One message is written per writable callback, so what is left needs another request,
            // or it would wait until the next unit arrives.
            if (!session->queue->empty())
                lws_callback_on_writable(wsi);
            break;
        }
        default:
            break;
    }
    return 0;
}

// Reads the presenter's messages; each VideoData payload goes to the
// service thread.
void ReadPresenter(int listenFd) {
    for (;;) {
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        FrameHeader header;
        // A presenter that disconnects ends this loop and the outer one accepts the next. The
        // connection StartProgram makes to probe the port passes through the same way.
        while (ReadFrameHeader(fd, header)) {
            auto unit = std::make_shared<std::vector<unsigned char>>(LWS_PRE + header.length);
            if (header.length > 0 && !RecvAll(fd, unit->data() + LWS_PRE, header.length))
                break;
            // The payload has been read by now even when it is skipped, so the stream stands at
            // the next header.
            if (header.type != static_cast<uint8_t>(MessageType::VideoData) || header.length <= 5)
                continue;
            {
                std::lock_guard<std::mutex> lock(arrivedMutex);
                arrived.push_back(std::move(unit));
            }
            lws_cancel_service(context);
        }
        ::close(fd);
    }
}

}  // namespace

int ServeWithLibwebsockets() {
    lws_set_log_level(LLL_ERR, nullptr);
    static const lws_protocols protocols[] = {
        {"viewer", Callback, sizeof(Session), 0, 0, nullptr, 0},
        {nullptr, nullptr, 0, 0, 0, nullptr, 0},
    };
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof(info));
    info.port = kHttpViewerPort;
    info.iface = "127.0.0.1";
    info.protocols = protocols;
    // The context must exist before ReadPresenter runs, since that thread passes it to
    // lws_cancel_service.
    context = lws_create_context(&info);
    int presenterFd = StartListening(kTcpPort);
    if (context == nullptr || presenterFd < 0) {
        std::fprintf(stderr, "libwebsockets relay: could not start\n");
        return 1;
    }
    std::thread(ReadPresenter, presenterFd).detach();
    for (;;)
        lws_service(context, 0);
}
