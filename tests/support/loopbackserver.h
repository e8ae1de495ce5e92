// Test helper: a TCP server of the test's own on the loopback, run by a script of
// steps on a thread of its own, for programs that connect as a client (KISS
// over TCP). It listens on a port of the system's choosing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace kestrel::test {

// A TCP socket bound to a port of the system's choosing on 127.0.0.1, not yet listening.
inline int BindLoopback(uint16_t& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return listener;
}

class LoopbackServer {
public:
    LoopbackServer() : listener_(BindLoopback(port_)) {}
    ~LoopbackServer() {
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return port_; }
    void Listen() { ::listen(listener_, 4); }

    // Runs script on the server's thread; the script uses Accept, Send, Received, Close.
    void Run(std::function<void(LoopbackServer&)> script) {
        thread_ = std::thread([this, script = std::move(script)] { script(*this); });
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    // Waits (ten seconds at most) for a client; false when none came.
    bool Accept() {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0) return false;
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }
    bool Send(const uint8_t* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(client_, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    // Bytes the client sent, read without waiting.
    size_t Received() {
        uint8_t buffer[256];
        size_t total = 0;
        ssize_t n;
        while ((n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) total += static_cast<size_t>(n);
        return total;
    }
    void Close() {
        if (client_ >= 0) ::close(client_);
        client_ = -1;
    }

private:
    uint16_t port_ = 0;
    int listener_ = -1;
    int client_ = -1;
    std::thread thread_;
};

}  // namespace kestrel::test
