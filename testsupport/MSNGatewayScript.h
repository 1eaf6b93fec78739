#pragma once

// A scripted MSN HTTP gateway for tests, on a free loopback port. It takes requests in origin
// form ("/gateway/gateway.dll?...") and, like a forward proxy, in absolute form
// ("http://any.host/gateway/gateway.dll?..."), so that it can stand in for the gateway behind a
// real forward proxy and for a proxy-and-gateway of the environment alike.
//
// "Action=open&Server=NS|SB&IP=a" opens a session: to the server that the test mapped address a
// to, or, for an unmapped address, an echo session that answers every body with itself. Bodies
// are written to the server; every answer carries what the server sent so far ("SessionID=...;
// GW-IP=..." in the "X-MSN-Messenger" header, "Session=close" once the server has closed and
// everything was delivered). An answer to a body waits up to a second for the server's first
// bytes; an answer to a poll takes what is there.
//
// Header-only; for tests only.

#include "HttpTestServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace krel::testsupport {

struct GatewayRequest {
    HttpTestRequest http;
    std::map<std::string, std::string> query;
    std::string Param(const std::string& name) const {
        const auto it = query.find(name);
        return it == query.end() ? std::string{} : it->second;
    }
    bool IsOpen() const { return Param("Action") == "open"; }
    bool IsPoll() const { return Param("Action") == "poll"; }
};

class ScriptedMSNGateway {
public:
    // Lets a test answer a request itself (the n-th request, from 0); nullopt: the gateway
    // answers as usual.
    using Override = std::function<std::optional<HttpTestReply>(const GatewayRequest&, int n)>;

    ScriptedMSNGateway() : m_server([this](const HttpTestRequest& r) { return Answer(r); }) {}
    ~ScriptedMSNGateway() {
        m_server.Stop();
        std::lock_guard lock(m_lock);
        for (auto& [id, s] : m_sessions)
            s->Close();
    }

    uint16_t Port() const { return m_server.Port(); }
    std::string Address() const { return m_server.Address(); }
    int Connections() const { return m_server.Connections(); }

    // Sessions opened for the address go to this server ("host:port").
    void MapServer(const std::string& ip, const std::string& hostPort) {
        std::lock_guard lock(m_lock);
        m_servers[ip] = hostPort;
    }
    void SetOverride(Override o) {
        std::lock_guard lock(m_lock);
        m_override = std::move(o);
    }
    // At most this many bytes go into one answer (0: no limit); the rest waits.
    void SetMaxAnswerBytes(size_t n) { m_maxAnswer = n; }
    // Bytes that an echo session returns with its next answer, as if its server had sent them.
    bool Push(const std::string& sessionId, const std::string& bytes) {
        std::shared_ptr<Session> s = Find(sessionId);
        if (!s)
            return false;
        s->Add(bytes);
        return true;
    }
    // Ends a session at the gateway: its next answer carries "Session=close".
    bool CloseSession(const std::string& sessionId) {
        std::shared_ptr<Session> s = Find(sessionId);
        if (!s)
            return false;
        s->Close();
        return true;
    }
    std::vector<GatewayRequest> Requests() {
        std::lock_guard lock(m_lock);
        return m_requests;
    }
    bool WaitRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= n; });
    }
    // Session ids in the order they were opened.
    std::vector<std::string> SessionIds() {
        std::lock_guard lock(m_lock);
        return m_order;
    }

private:
    struct Session {
        std::string id;
        std::string type;
        int fd = -1; // -1: echo
        std::mutex lock;
        std::condition_variable changed;
        std::string pending;
        bool closed = false;
        std::thread reader;

        ~Session() {
            Close();
            if (reader.joinable())
                reader.join();
            if (fd >= 0)
                ::close(fd);
        }
        void Add(const std::string& bytes) {
            std::lock_guard l(lock);
            pending += bytes;
            changed.notify_all();
        }
        void Close() {
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
            std::lock_guard l(lock);
            closed = true;
            changed.notify_all();
        }
        void Read() {
            char b[16384];
            while (true) {
                const ssize_t n = ::recv(fd, b, sizeof b, 0);
                if (n <= 0)
                    break;
                Add(std::string(b, static_cast<size_t>(n)));
            }
            std::lock_guard l(lock);
            closed = true;
            changed.notify_all();
        }
        bool Send(const std::string& bytes) {
            if (fd < 0) {
                Add(bytes);
                return true;
            }
            size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n =
                    ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                sent += static_cast<size_t>(n);
            }
            return true;
        }
    };

    static std::map<std::string, std::string> ParseQuery(const std::string& q) {
        std::map<std::string, std::string> out;
        size_t start = 0;
        while (start <= q.size()) {
            size_t end = q.find('&', start);
            if (end == std::string::npos)
                end = q.size();
            const std::string pair = q.substr(start, end - start);
            const size_t eq = pair.find('=');
            if (!pair.empty())
                out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
            start = end + 1;
        }
        return out;
    }

    static int ConnectTo(const std::string& hostPort) {
        const size_t colon = hostPort.rfind(':');
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1))));
        ::inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &a.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::shared_ptr<Session> Find(const std::string& id) {
        std::lock_guard lock(m_lock);
        const auto it = m_sessions.find(id);
        return it == m_sessions.end() ? nullptr : it->second;
    }

    HttpTestReply Answer(const HttpTestRequest& http) {
        GatewayRequest request{http, ParseQuery(http.Query())};
        Override override;
        int n = 0;
        {
            std::lock_guard lock(m_lock);
            n = static_cast<int>(m_requests.size());
            m_requests.push_back(request);
            override = m_override;
            m_changed.notify_all();
        }
        if (override) {
            if (auto reply = override(request, n))
                return *reply;
        }
        if (http.PathAndQuery().rfind("/gateway/gateway.dll?", 0) != 0 || http.method != "POST")
            return Error(404, "Not Found");
        std::shared_ptr<Session> session;
        if (request.IsOpen()) {
            session = std::make_shared<Session>();
            session->type = request.Param("Server");
            std::string target;
            {
                std::lock_guard lock(m_lock);
                session->id = std::to_string(++m_nextId) + ".31337";
                const auto it = m_servers.find(request.Param("IP"));
                if (it != m_servers.end())
                    target = it->second;
            }
            if (!target.empty()) {
                session->fd = ConnectTo(target);
                if (session->fd < 0)
                    return Error(502, "Bad Gateway");
                session->reader = std::thread([s = session.get()] { s->Read(); });
            }
            std::lock_guard lock(m_lock);
            m_sessions[session->id] = session;
            m_order.push_back(session->id);
        } else {
            session = Find(request.Param("SessionID"));
            if (!session)
                return Error(400, "Bad Request");
        }
        if (!http.body.empty() && !session->Send(http.body))
            session->Close();
        return Collect(*session, !http.body.empty());
    }

    HttpTestReply Collect(Session& s, bool awaitAnswer) {
        using namespace std::chrono_literals;
        std::unique_lock lock(s.lock);
        if (awaitAnswer)
            s.changed.wait_for(lock, 1s, [&] { return !s.pending.empty() || s.closed; });
        // Let a burst of the server end before answering.
        size_t seen = s.pending.size();
        while (!s.closed && !s.pending.empty() &&
               s.changed.wait_for(lock, 30ms, [&] { return s.pending.size() != seen; }))
            seen = s.pending.size();
        std::string body = s.pending;
        if (m_maxAnswer > 0 && body.size() > m_maxAnswer)
            body.resize(m_maxAnswer);
        s.pending.erase(0, body.size());
        const bool ending = s.closed && s.pending.empty();
        std::string header = "X-MSN-Messenger: SessionID=" + s.id + "; GW-IP=" + Address();
        if (ending)
            header += "; Session=close";
        return {HttpResponseBytes(200, "OK", {header, "Content-Type: application/x-msn-messenger"},
                                  body)};
    }

    static HttpTestReply Error(int status, const std::string& reason) {
        return {HttpResponseBytes(status, reason, {"Content-Type: text/html"},
                                  "<html><body>" + reason + "</body></html>")};
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, std::string> m_servers;
    std::map<std::string, std::shared_ptr<Session>> m_sessions;
    std::vector<std::string> m_order;
    std::vector<GatewayRequest> m_requests;
    Override m_override;
    std::atomic<size_t> m_maxAnswer{0};
    int m_nextId = 0;
    HttpTestServer m_server; // last: stopped first, before the sessions go
};

} // namespace krel::testsupport
