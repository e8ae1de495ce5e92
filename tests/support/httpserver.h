// Test helper: an HTTP/1.1 server of the test's own on the loopback, on a thread of
// its own, that answers each request as a script says: with a status, by closing
// the connection without an answer, or not at all (it hangs); or, for hostile
// servers, with any head, a long body, a body trickled a byte at a time, or one
// without a length that ends when the connection closes. It keeps every request's
// line and body in the order they came.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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

    // Any answer: the head (status line and headers, without the blank line after
    // them), then a body of bodyBytes bytes ('x') or `body`, all at once or one byte
    // every trickleMs. No head: the connection is closed (close) or left hanging.
    struct Reply {
        std::string head;
        size_t bodyBytes = 0;
        int trickleMs = 0;
        bool taken = false;  // counted among Taken()
        bool close = false;
        size_t announcedBytes = 0;  // the Content-Length, when more than the body (a cut-off body)
        std::string body = {};      // sent in place of the 'x's when not empty
        bool unannounced = false;   // no Content-Length: the connection closes after the body
    };
    using Handler = std::function<Reply(size_t request, const std::string& line)>;

    explicit HttpServer(Script script)
        : HttpServer(Handler([script = std::move(script)](size_t request, const std::string&) {
              switch (script(request)) {
              case Answer::Ok: return Reply{"HTTP/1.1 201 Created", 0, 0, true, false, 0};
              case Answer::Unavailable: return Reply{"HTTP/1.1 503 Service Unavailable", 4, 0, false, false, 0};
              case Answer::Close: return Reply{"", 0, 0, false, true, 0};
              case Answer::Hang: break;
              }
              return Reply{};
          })) {}
    explicit HttpServer(Handler handler) : handler_(std::move(handler)), listener_(BindLoopback(port_)) {
        ::listen(listener_, 64);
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
    // Each request's first line ("POST /api/telemetry/ HTTP/1.1") and body, in order.
    std::vector<std::pair<std::string, std::string>> Log() {
        const std::lock_guard lock(mutex_);
        return log_;
    }
    // Each request's head (request line and headers), in order.
    std::vector<std::string> Heads() {
        const std::lock_guard lock(mutex_);
        return heads_;
    }
    uint16_t Port() const { return port_; }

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
        const std::string line = head.substr(0, head.find("\r\n"));
        {
            const std::lock_guard lock(mutex_);
            index = requests_++;
            lastHead_ = head;
            heads_.push_back(head);
            log_.emplace_back(line, body);
        }
        const Reply reply = handler_(index, line);
        if (reply.head.empty()) return !reply.close;
        if (reply.taken) {
            const std::lock_guard lock(mutex_);
            taken_.push_back(body);
        }
        const size_t size = reply.body.empty() ? reply.bodyBytes : reply.body.size();
        std::string text = reply.head;
        if (!reply.unannounced) text += "\r\nContent-Length: " + std::to_string(std::max(reply.announcedBytes, size));
        text += "\r\n\r\n";
        if (!SendAll(client, text.data(), text.size())) return false;
        const size_t piece = reply.trickleMs > 0 ? 1 : 1 << 16;
        const std::string filler(piece, 'x');
        for (size_t sent = 0; sent < size && !stop_;) {
            const size_t n = std::min(piece, size - sent);
            if (!SendAll(client, reply.body.empty() ? filler.data() : reply.body.data() + sent, n)) return false;
            sent += n;
            if (reply.trickleMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickleMs));
        }
        return !reply.close && !reply.unannounced;
    }
    bool SendAll(int client, const char* data, size_t size) {
        while (size > 0 && !stop_) {
            pollfd entry{client, POLLOUT, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            const ssize_t n = ::send(client, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return size == 0;
    }
    static std::string Lower(std::string text) {
        for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return text;
    }

    Handler handler_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> taken_;
    size_t requests_ = 0;
    std::string lastHead_;
    std::vector<std::string> heads_;
    std::vector<std::pair<std::string, std::string>> log_;
};

}  // namespace kestrel::test
