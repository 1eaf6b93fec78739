#pragma once

// A scripted HTTP/1.1 server on a free loopback port for tests. Each connection is served on a
// thread of its own and kept open across requests (keep-alive) until either side closes it. A
// handler given by the test answers every request with the raw bytes of a response; it may also
// hold the request unanswered (to test waits) or close the connection. Requests are recorded
// with the connection they came on.
//
// Header-only; for tests only. Every wait has a time-out.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace krel::testsupport {

struct HttpTestRequest {
    std::string method;
    std::string target; // as sent: "/path?query" or an absolute "http://host/path?query"
    std::string head;   // request line and header lines, up to and including the empty line
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0; // 1 for the first connection the server accepted, and so on

    // The first header of that name (any letter case); empty when absent.
    std::string Header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (::strcasecmp(n.c_str(), name.c_str()) == 0)
                return v;
        return {};
    }
    bool HasHeader(const std::string& name) const {
        for (const auto& h : headers)
            if (::strcasecmp(h.first.c_str(), name.c_str()) == 0)
                return true;
        return false;
    }
    // The path and query of the target, without scheme and host.
    std::string PathAndQuery() const {
        if (target.rfind("http://", 0) != 0)
            return target;
        const size_t slash = target.find('/', 7);
        return slash == std::string::npos ? "/" : target.substr(slash);
    }
    std::string Query() const {
        const std::string p = PathAndQuery();
        const size_t q = p.find('?');
        return q == std::string::npos ? std::string{} : p.substr(q + 1);
    }
};

// What the handler does with a request: answer with raw bytes (then keep the connection unless
// close is set), or hold it without answer until the server stops. A trickled answer goes out
// two bytes at a time with the pause between them, as a slow or hostile peer sends.
struct HttpTestReply {
    std::string bytes;
    bool close = false;
    bool hold = false;
    std::chrono::milliseconds trickle{0};

    static HttpTestReply Hold() { return {{}, false, true}; }
    static HttpTestReply CloseNow() { return {{}, true, false}; }
    static HttpTestReply Trickle(std::string bytes, std::chrono::milliseconds pause) {
        return {std::move(bytes), true, false, pause};
    }
};

// The raw bytes of a response with a Content-Length.
inline std::string HttpResponseBytes(int status, const std::string& reason,
                                     const std::vector<std::string>& headers,
                                     const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& h : headers)
        out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

class HttpTestServer {
public:
    using Handler = std::function<HttpTestReply(const HttpTestRequest&)>;

    explicit HttpTestServer(Handler handler) : m_handler(std::move(handler)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 32);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    virtual ~HttpTestServer() { Stop(); }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    int Connections() const { return m_connections.load(); }
    std::vector<HttpTestRequest> Requests() {
        std::lock_guard lock(m_lock);
        return m_requests;
    }
    // Waits until at least n requests arrived.
    bool WaitRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= n; });
    }

    // Ends every connection and joins every thread; the handler is not called afterwards.
    void Stop() {
        if (m_stop.exchange(true))
            return;
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_lock);
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
            threads.swap(m_threads);
            m_changed.notify_all();
        }
        for (auto& t : threads)
            t.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

protected:
    bool Stopping() const { return m_stop.load(); }

private:
    void AcceptLoop() {
        while (!m_stop.load()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const int number = ++m_connections;
            std::lock_guard lock(m_lock);
            m_open.push_back(fd);
            m_threads.emplace_back([this, fd, number] { Serve(fd, number); });
        }
    }

    // Reads until the buffer holds n bytes; false when the peer closed or the server stops.
    bool Fill(int fd, std::string& buffer, size_t n) {
        while (buffer.size() < n) {
            if (m_stop.load())
                return false;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r < 0)
                return false;
            if (r == 0)
                continue;
            char b[16384];
            const ssize_t got = ::recv(fd, b, sizeof b, 0);
            if (got <= 0)
                return false;
            buffer.append(b, static_cast<size_t>(got));
        }
        return true;
    }

    void Serve(int fd, int number) {
        std::string buffer;
        while (!m_stop.load()) {
            size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (buffer.size() > 65536 || !Fill(fd, buffer, buffer.size() + 1))
                    return Finish(fd);
            }
            HttpTestRequest request;
            request.connection = number;
            request.head = buffer.substr(0, end + 4);
            buffer.erase(0, end + 4);
            size_t lineEnd = request.head.find("\r\n");
            const std::string requestLine = request.head.substr(0, lineEnd);
            const size_t s1 = requestLine.find(' ');
            const size_t s2 = requestLine.find(' ', s1 + 1);
            request.method = requestLine.substr(0, s1);
            request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
            size_t at = lineEnd + 2;
            while ((lineEnd = request.head.find("\r\n", at)) != std::string::npos && lineEnd > at) {
                const std::string line = request.head.substr(at, lineEnd - at);
                const size_t colon = line.find(':');
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.erase(0, 1);
                request.headers.emplace_back(line.substr(0, colon), value);
                at = lineEnd + 2;
            }
            const std::string length = request.Header("Content-Length");
            const size_t n = length.empty() ? 0 : std::stoul(length);
            if (!Fill(fd, buffer, n))
                return Finish(fd);
            request.body = buffer.substr(0, n);
            buffer.erase(0, n);
            {
                std::lock_guard lock(m_lock);
                m_requests.push_back(request);
                m_changed.notify_all();
            }
            const HttpTestReply reply = m_handler(request);
            if (reply.hold) {
                while (!m_stop.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return Finish(fd);
            }
            size_t sent = 0;
            while (sent < reply.bytes.size()) {
                size_t piece = reply.bytes.size() - sent;
                if (reply.trickle.count() > 0) {
                    if (sent > 0 && !Pause(reply.trickle))
                        return Finish(fd);
                    piece = std::min<size_t>(piece, 2);
                }
                const ssize_t w = ::send(fd, reply.bytes.data() + sent, piece, MSG_NOSIGNAL);
                if (w <= 0)
                    return Finish(fd);
                sent += static_cast<size_t>(w);
            }
            if (reply.close)
                return Finish(fd);
        }
        Finish(fd);
    }

    // A trickled answer's pause; false when the server stops meanwhile.
    bool Pause(std::chrono::milliseconds pause) {
        std::unique_lock lock(m_lock);
        return !m_changed.wait_for(lock, pause, [this] { return m_stop.load(); });
    }

    void Finish(int fd) {
        std::lock_guard lock(m_lock);
        std::erase(m_open, fd);
        ::close(fd);
    }

    Handler m_handler;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    std::vector<int> m_open;
    std::vector<HttpTestRequest> m_requests;
};

} // namespace krel::testsupport
