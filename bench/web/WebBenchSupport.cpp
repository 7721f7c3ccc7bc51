// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebBenchSupport.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "../../server/tests/TestSockets.h"
#include "web/BrowserAdmission.h"

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

// Takes the sorted value at index p * (n - 1), rounded down, without interpolating: 300 values at
// p 0.95 give 284.05, so index 284. The list is a copy, so the caller's order stays. An empty list
// gives -1.
double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * double(values.size() - 1))];
}

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The program name in parentheses may itself hold spaces or ')', so counting starts after the
    // last ')', at field 3. Fields 14 and 15 are the user and system clock ticks.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

pid_t StartProgram(const char* path, uint16_t readyPort, const char* extra) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string state = "/tmp/vantrel-bench-state-" + std::to_string(::getpid());
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        ::execl(path, path, extra, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Tries for about 10 s (1000 times 10 ms) and then returns the pid all the same, so a failed
    // start shows only when the caller connects.
    for (int i = 0; i < 1000; ++i) {
        int fd = ConnectLoopback(readyPort);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

// Waiting for the killed child reaps it, and its listening sockets are closed before another
// server starts.
void StopProgram(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct WebSocketViewers::Viewer {
    net::io_context io;
    websocket::stream<net::ip::tcp::socket> socket{io};
};

bool WebSocketViewers::Connect(int count, uint16_t port) {
    for (int i = 0; i < count; ++i) {
        auto viewer = std::make_unique<Viewer>();
        boost::beast::error_code ec;
        // From a loopback address of their own for each few viewers: the
        // server takes only so many open pages from one address.
        auto& tcp = viewer->socket.next_layer();
        std::string source = "127.0.1." + std::to_string(1 + i / kMaxBrowserPagesPerAddress);
        tcp.open(net::ip::tcp::v4(), ec);
        if (!ec)
            tcp.bind({net::ip::make_address(source), 0}, ec);
        if (!ec)
            tcp.connect({net::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec)
            viewer->socket.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
        if (ec)
            return false;
        viewer->socket.read_message_max(0);
        // The Viewer keeps this address when its unique_ptr moves into the list, so the reader can
        // use the raw pointer until Close has joined it.
        auto* raw = viewer.get();
        readers.emplace_back([this, raw] {
            boost::beast::flat_buffer buffer;
            boost::beast::error_code ec;
            for (;;) {
                size_t n = raw->socket.read(buffer, ec);
                if (ec)
                    return;
                // Adds the header of one unmasked frame: 2 bytes below 126, 4 up to 65535 and 10
                // above, so 100000 bytes count as 100010.
                delivered += n + (n >= 126 ? 4 : 2) + (n >= 65536 ? 6 : 0);
                if (onMessage && raw->socket.got_binary())
                    onMessage(static_cast<const uint8_t*>(buffer.cdata().data()), n);
                // read appends to the buffer, so a message left in it would stand in front of the
                // next one.
                buffer.consume(buffer.size());
            }
        });
        viewers.push_back(std::move(viewer));
    }
    return true;
}

void WebSocketViewers::Close() {
    // The shutdown makes blocked reads fail, so the reader threads return and can be joined. The
    // viewers go last because the readers use them. A second call, as from the destructor, finds
    // both lists empty.
    for (auto& viewer : viewers)
        ::shutdown(viewer->socket.next_layer().native_handle(), SHUT_RDWR);
    for (auto& reader : readers)
        reader.join();
    readers.clear();
    viewers.clear();
}

WebSocketViewers::WebSocketViewers() = default;

WebSocketViewers::~WebSocketViewers() {
    Close();
}
