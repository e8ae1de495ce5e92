// Test helper: an HTTP/1.1 server of the test's own on the loopback, on a thread of
// its own, that answers each request as a script says: with a status, by closing
// the connection without an answer, or not at all (it hangs). It keeps every
// request's body in the order they came.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopbackserver.h"

namespace kestrel::test {

class HttpServer {
public:
    enum class Answer { Ok, Unavailable, Close, Hang };
    // The answer to the request of this index (0 for the first).
    using Script = std::function<Answer(size_t request)>;

    explicit HttpServer(Script script) : script_(std::move(script)), listener_(BindLoopback(port_)) {
        ::listen(listener_, 8);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::string Url(const std::string& path = "/api/telemetry/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The bodies of the requests answered 2xx, in order.
    std::vector<std::string> Taken() {
        const std::lock_guard lock(mutex_);
        return taken_;
    }
    // Every request that came, whatever its answer.
    size_t Requests() {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string LastHead() {
        const std::lock_guard lock(mutex_);
        return lastHead_;
    }

private:
    void Serve() {
        std::vector<int> clients;
        std::vector<std::string> buffers;
        while (!stop_) {
            std::vector<pollfd> entries{{listener_, POLLIN, 0}};
            for (const int client : clients) entries.push_back({client, POLLIN, 0});
            if (::poll(entries.data(), entries.size(), 20) <= 0) continue;
            // The clients polled, newest last; one closed shifts the rest down.
            size_t polled = 0;
            for (size_t i = 0; i < clients.size(); ++i, ++polled) {
                if (!(entries[polled + 1].revents & (POLLIN | POLLHUP))) continue;
                char chunk[4096];
                const ssize_t n = ::recv(clients[i], chunk, sizeof chunk, 0);
                bool keep = n > 0;
                if (keep) buffers[i].append(chunk, static_cast<size_t>(n));
                while (keep) {
                    const size_t headEnd = buffers[i].find("\r\n\r\n");
                    if (headEnd == std::string::npos) break;
                    const std::string head = buffers[i].substr(0, headEnd);
                    size_t length = 0;
                    const size_t at = Lower(head).find("content-length:");
                    if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
                    if (buffers[i].size() < headEnd + 4 + length) break;
                    const std::string body = buffers[i].substr(headEnd + 4, length);
                    buffers[i].erase(0, headEnd + 4 + length);
                    keep = Respond(clients[i], head, body);
                }
                if (!keep) {
                    ::close(clients[i]);
                    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
                    buffers.erase(buffers.begin() + static_cast<std::ptrdiff_t>(i));
                    --i;
                }
            }
            if (entries[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    clients.push_back(client);
                    buffers.emplace_back();
                }
            }
        }
        for (const int client : clients) ::close(client);
    }
    // False when the connection is to be closed.
    bool Respond(int client, const std::string& head, const std::string& body) {
        size_t index;
        {
            const std::lock_guard lock(mutex_);
            index = requests_++;
            lastHead_ = head;
        }
        const Answer answer = script_(index);
        if (answer == Answer::Close) return false;
        if (answer == Answer::Hang) return true;
        if (answer == Answer::Ok) {
            const std::lock_guard lock(mutex_);
            taken_.push_back(body);
        }
        const std::string reply = answer == Answer::Ok
                                      ? "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"
                                      : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy";
        return ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
    }
    static std::string Lower(std::string text) {
        for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return text;
    }

    Script script_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> taken_;
    size_t requests_ = 0;
    std::string lastHead_;
};

}  // namespace kestrel::test
