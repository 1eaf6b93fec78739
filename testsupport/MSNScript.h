#pragma once

// A scripted MSN Messenger world for tests: a notification server (with an optional second
// one that the first refers clients to), a switchboard, and a client that speaks the MSNP8 to
// MSNP15 framing. Every piece runs on real loopback sockets, so the proxy under test sits
// between client and servers exactly as it would in use; a client can reach its servers
// directly, through a direct-mode listener, or through a SOCKS 4 listener.
//
// Header-only; for tests only. Each wait has a time-out and reports failure instead of
// hanging.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace krel::testsupport {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// Framing, written from the protocol's rules independently of the code under test.

// Field that carries the payload length of a command, or -1: depends on the command, the
// direction and the protocol version.
inline int MSNPayloadField(const std::string& command, int protocol, bool fromServer) {
    struct Row {
        const char* command;
        int minProtocol;
        int fromClient;
        int fromServer;
    };
    static const Row rows[] = {
        {"FQY", 14, 2, 2},  {"UUM", 14, 5, 5}, {"UBM", 14, 4, 4},  {"UBX", 14, 3, 3},
        {"UUN", 13, 4, 4},  {"UBN", 13, 3, 3}, {"ADL", 13, 2, -1}, {"RML", 13, 2, -1},
        {"GCF", 13, -1, 2}, {"UUX", 11, 2, 2}, {"UBX", 11, 2, 2},  {"GCF", 11, -1, 3},
        {"MSG", 8, 3, 3},   {"QRY", 8, 3, 3},
    };
    for (const auto& r : rows)
        if (command == r.command && r.minProtocol <= protocol)
            return fromServer ? r.fromServer : r.fromClient;
    return -1;
}

inline std::vector<std::string> SplitFields(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = text.find(' ', start);
        fields.push_back(text.substr(start, blank == std::string::npos ? blank : blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return fields;
}

struct MSNCommand {
    std::string line; // without CR LF
    std::string payload;
    std::vector<std::string> Fields() const { return SplitFields(line); }
    std::string Field(std::size_t n) const {
        const auto f = Fields();
        return n < f.size() ? f[n] : std::string{};
    }
    std::string Command() const { return Field(0); }
};

// ---------------------------------------------------------------------------------------
// Sockets.

class TestSocket {
public:
    TestSocket() = default;
    explicit TestSocket(int fd) : m_fd(fd) {}
    ~TestSocket() { Close(); }
    TestSocket(TestSocket&& o) noexcept
        : m_fd(o.m_fd.exchange(-1)), m_buffer(std::move(o.m_buffer)), m_peerClosed(o.m_peerClosed) {
    }
    TestSocket& operator=(TestSocket&& o) noexcept {
        if (this != &o) {
            Close();
            m_fd = o.m_fd.exchange(-1);
            m_buffer = std::move(o.m_buffer);
            m_peerClosed = o.m_peerClosed;
        }
        return *this;
    }

    static TestSocket Connect(const std::string& host, uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return TestSocket();
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return TestSocket(fd);
    }
    static TestSocket Connect(const std::string& hostPort) {
        const std::size_t colon = hostPort.rfind(':');
        if (colon == std::string::npos)
            return TestSocket();
        return Connect(hostPort.substr(0, colon),
                       static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    }

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Close() {
        const int fd = m_fd.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
    // Wakes a reader blocked on this socket from another thread; the owner still closes it.
    void Shutdown() {
        const int fd = m_fd.load();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }

    bool SendAll(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Exactly n bytes within the time limit (buffered bytes first).
    std::optional<std::string> ReadExact(std::size_t n, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_buffer.size() < n)
            if (!Fill(deadline))
                return std::nullopt;
        std::string out = m_buffer.substr(0, n);
        m_buffer.erase(0, n);
        return out;
    }
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::size_t lf;
        while ((lf = m_buffer.find('\n')) == std::string::npos)
            if (!Fill(deadline))
                return std::nullopt;
        std::string out = m_buffer.substr(0, lf + 1);
        m_buffer.erase(0, lf + 1);
        return out;
    }
    // True when the peer closed (or reset) the connection within the time limit, or a read
    // has already seen it close. The socket is always looked at at least once, so a short
    // limit never turns into a busy loop of a caller that waits again and again.
    bool WaitClosed(std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_peerClosed) {
            if (!Fill(deadline, true))
                return m_peerClosed;
        }
        return true;
    }
    bool PeerClosed() const { return m_peerClosed; }
    const std::string& Buffered() const { return m_buffer; }

private:
    // Receives what arrives before the deadline (rounded up to whole milliseconds; once past
    // it, only what is there already): false on time-out, on error and once the peer closed.
    // With pollAtLeastOnce the socket is polled even when the deadline has passed.
    bool Fill(std::chrono::steady_clock::time_point deadline, bool pollAtLeastOnce = false) {
        if (m_fd < 0 || m_peerClosed)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !pollAtLeastOnce)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0)
            return false;
        char b[4096];
        const ssize_t n = ::recv(m_fd, b, sizeof b, 0);
        if (n <= 0) {
            m_peerClosed = true;
            return false;
        }
        m_buffer.append(b, static_cast<std::size_t>(n));
        return true;
    }

    std::atomic<int> m_fd{-1};
    std::string m_buffer;
    bool m_peerClosed = false;
};

class TestListener {
public:
    TestListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~TestListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TestListener(const TestListener&) = delete;
    TestListener& operator=(const TestListener&) = delete;
    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // A socket within the time limit, or an invalid one.
    TestSocket Accept(std::chrono::milliseconds limit) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return TestSocket();
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        return TestSocket(fd);
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Reads one MSN command with its payload, as a peer at that protocol version frames it.
inline std::optional<MSNCommand> ReadMSNCommand(TestSocket& s, int protocol, bool fromServer,
                                                std::chrono::milliseconds limit = 5s) {
    auto line = s.ReadLine(limit);
    if (!line)
        return std::nullopt;
    MSNCommand c;
    c.line = *line;
    while (!c.line.empty() && (c.line.back() == '\n' || c.line.back() == '\r'))
        c.line.pop_back();
    const auto fields = c.Fields();
    const int field = MSNPayloadField(fields[0], protocol, fromServer);
    if (field >= 0 && static_cast<std::size_t>(field) < fields.size()) {
        const std::string& len = fields[static_cast<std::size_t>(field)];
        if (!len.empty() && len.find_first_not_of("0123456789") == std::string::npos) {
            const std::size_t n = std::stoul(len);
            if (n > 0) {
                auto payload = s.ReadExact(n, std::max<std::chrono::milliseconds>(limit, 5s));
                if (!payload)
                    return std::nullopt;
                c.payload = *payload;
            }
        }
    }
    return c;
}

// A chat message payload as a client writes it.
inline std::string ChatPayload(const std::string& text) {
    return "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
           "X-MMS-IM-Format: FN=Arial; EF=; CO=0; CS=0; PF=22\r\n\r\n" +
           text;
}
inline std::string PayloadBody(const std::string& payload) {
    const std::size_t blank = payload.find("\r\n\r\n");
    return blank == std::string::npos ? std::string{} : payload.substr(blank + 4);
}

// ---------------------------------------------------------------------------------------
// Servers.

// Runs a handler per accepted connection on its own thread until destruction.
class ScriptedServerBase {
public:
    virtual ~ScriptedServerBase() { StopServing(); }
    uint16_t Port() const { return m_listener.Port(); }
    std::string Address() const { return m_listener.Address(); }
    int ConnectionCount() const { return m_accepted.load(); }
    // When each connection was accepted, in order (the acceptor waits on the listening
    // socket, so this is when the peer connected).
    std::vector<std::chrono::steady_clock::time_point> AcceptTimes() {
        std::lock_guard lock(m_threadsLock);
        return m_acceptTimes;
    }

protected:
    void StartServing() {
        m_acceptor = std::thread([this] {
            while (!m_stop.load()) {
                TestSocket s = m_listener.Accept(50ms);
                if (!s.Valid())
                    continue;
                const auto acceptedAt = std::chrono::steady_clock::now();
                ++m_accepted;
                auto shared = std::make_shared<TestSocket>(std::move(s));
                std::lock_guard lock(m_threadsLock);
                m_acceptTimes.push_back(acceptedAt);
                m_sockets.push_back(shared);
                m_threads.emplace_back([this, shared] { Serve(*shared); });
            }
        });
    }
    // Subclasses call this first in their destructors, so no handler runs on a half-destroyed
    // object.
    void StopServing() {
        if (m_stop.exchange(true))
            return;
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_threadsLock);
            for (auto& s : m_sockets)
                s->Shutdown();
            threads.swap(m_threads);
        }
        for (auto& t : threads)
            t.join();
        std::lock_guard lock(m_threadsLock);
        m_sockets.clear();
    }
    bool Stopping() const { return m_stop.load(); }
    virtual void Serve(TestSocket& s) = 0;

private:
    TestListener m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptor;
    std::mutex m_threadsLock;
    std::vector<std::thread> m_threads;
    std::vector<std::shared_ptr<TestSocket>> m_sockets;
    std::vector<std::chrono::steady_clock::time_point> m_acceptTimes;
};

class ScriptedNotificationServer;

// The switchboard: "USR" with a cookie that the notification server issued (or "ANS" with the
// cookie of a ring), then "CAL" rings a contact through its notification connection, and each
// "MSG" is delivered to the other participants as "MSG account name length".
class ScriptedSwitchboard : public ScriptedServerBase {
public:
    explicit ScriptedSwitchboard(int protocol = 12) : m_protocol(protocol) { StartServing(); }
    ~ScriptedSwitchboard() override { StopServing(); }

    // Rings go through whichever notification server has the contact online.
    void AddNotificationServer(ScriptedNotificationServer* ns) {
        std::lock_guard lock(m_lock);
        m_servers.push_back(ns);
    }
    void RemoveNotificationServer(ScriptedNotificationServer* ns) {
        std::lock_guard lock(m_lock);
        std::erase(m_servers, ns);
    }

    // Cookie for a participant that will open or join a session.
    std::string IssueCookie(const std::string& account, int session) {
        std::lock_guard lock(m_lock);
        const std::string cookie = std::to_string(1000 + m_nextCookie++) + ".4711";
        m_cookies[cookie] = {account, session};
        return cookie;
    }
    int NewSession() {
        std::lock_guard lock(m_lock);
        return m_nextSession++;
    }
    // Every command the switchboard read from clients, in order.
    std::vector<MSNCommand> Received() {
        std::lock_guard lock(m_lock);
        return m_received;
    }
    int Protocol() const { return m_protocol; }

private:
    struct Participant {
        std::string account;
        int session = 0;
        TestSocket* socket = nullptr;
    };
    void Serve(TestSocket& s) override;
    void Deliver(int session, const std::string& from, const std::string& bytes) {
        std::lock_guard lock(m_lock);
        const std::string out = m_relayFilter ? m_relayFilter(bytes) : bytes;
        for (auto& p : m_participants)
            if (p.session == session && p.account != from)
                p.socket->SendAll(out);
    }

public:
    // Changes what the switchboard relays between participants (whole commands, line and
    // payload), as a network in the middle could.
    void SetRelayFilter(std::function<std::string(const std::string&)> filter) {
        std::lock_guard lock(m_lock);
        m_relayFilter = std::move(filter);
    }

private:
    std::function<std::string(const std::string&)> m_relayFilter;

    const int m_protocol;
    std::vector<ScriptedNotificationServer*> m_servers;
    std::mutex m_lock;
    int m_nextCookie = 0;
    int m_nextSession = 1;
    std::map<std::string, std::pair<std::string, int>> m_cookies;
    std::vector<Participant> m_participants;
    std::vector<MSNCommand> m_received;
};

// The notification server: "VER" (the highest protocol both sides name, at most the server's
// own), "CVR", "USR TWN I" (answered by a referral "XFR NS" to another server when one is set,
// else "USR TWN S"), "USR TWN S" -> "USR OK", then a profile "MSG" with a "ClientIP" header,
// "CHG" echoed, "XFR SB" -> a switchboard address with a fresh cookie, "PNG" -> "QNG 50".
// Lines can also be pushed to a logged-in account (presence lines, raw lines).
class ScriptedNotificationServer : public ScriptedServerBase {
public:
    explicit ScriptedNotificationServer(int maxProtocol = 12, ScriptedSwitchboard* sb = nullptr)
        : m_maxProtocol(maxProtocol), m_sb(sb) {
        if (sb != nullptr)
            sb->AddNotificationServer(this);
        StartServing();
    }
    ~ScriptedNotificationServer() override {
        if (m_sb != nullptr)
            m_sb->RemoveNotificationServer(this);
        StopServing();
    }

    // Clients that send "USR TWN I" are referred to this address ("host:port").
    void ReferTo(const std::string& address) {
        std::lock_guard lock(m_lock);
        m_referral = address;
    }

    // Sends raw bytes to the connection of a logged-in account; false when it is not online.
    bool PushTo(const std::string& account, const std::string& bytes) {
        std::lock_guard lock(m_lock);
        const auto it = m_online.find(account);
        return it != m_online.end() && it->second->SendAll(bytes);
    }
    bool WaitOnline(const std::string& account, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_online.count(account) != 0; });
    }
    // Rings a contact into a session: "RNG session sb CKI cookie caller name".
    bool Ring(const std::string& account, int session, const std::string& caller,
              const std::string& callerName) {
        if (m_sb == nullptr)
            return false;
        const std::string cookie = m_sb->IssueCookie(account, session);
        return PushTo(account, "RNG " + std::to_string(session) + " " + m_sb->Address() + " CKI " +
                                   cookie + " " + caller + " " + callerName + "\r\n");
    }
    std::vector<MSNCommand> Received() {
        std::lock_guard lock(m_lock);
        return m_received;
    }
    int NegotiatedProtocol() const { return m_negotiated.load(); }

private:
    void Serve(TestSocket& s) override {
        int protocol = 8;
        std::string account;
        while (!Stopping()) {
            auto c = ReadMSNCommand(s, protocol, false, 200ms);
            if (!c) {
                if (s.WaitClosed(1ms) || !s.Valid())
                    break;
                continue;
            }
            {
                std::lock_guard lock(m_lock);
                m_received.push_back(*c);
            }
            const auto f = c->Fields();
            const std::string& cmd = f[0];
            const std::string trid = f.size() > 1 ? f[1] : "0";
            if (cmd == "VER") {
                int best = 0;
                for (std::size_t i = 2; i < f.size(); ++i)
                    if (f[i].rfind("MSNP", 0) == 0) {
                        const int v = std::atoi(f[i].c_str() + 4);
                        if (v <= m_maxProtocol && v > best)
                            best = v;
                    }
                if (best == 0) {
                    s.SendAll("VER " + trid + " 0\r\n");
                    continue;
                }
                protocol = best;
                m_negotiated.store(best);
                s.SendAll("VER " + trid + " MSNP" + std::to_string(best) + " CVR0\r\n");
            } else if (cmd == "CVR") {
                s.SendAll("CVR " + trid + " 7.0.0816 7.0.0816 7.0.0816 http://x http://x\r\n");
            } else if (cmd == "USR" && f.size() > 4 && f[3] == "I") {
                std::string referral;
                {
                    std::lock_guard lock(m_lock);
                    referral = m_referral;
                }
                if (!referral.empty()) {
                    // Field 5 names the server again.
                    s.SendAll("XFR " + trid + " NS " + referral + " 0 " + referral + "\r\n");
                    s.WaitClosed(2s);
                    break;
                }
                account = f[4];
                s.SendAll("USR " + trid + " TWN S ct=1,rver=1,id=507\r\n");
            } else if (cmd == "USR" && f.size() > 3 && f[3] == "S") {
                // The account is online before the client can read that it is: a test that
                // pushes a line once the login has returned finds it. Under the lock, so that
                // such a line follows the login's answers instead of cutting into them.
                const std::string profile = "MIME-Version: 1.0\r\nContent-Type: "
                                            "text/x-msmsgsprofile; charset=UTF-8\r\nClientIP: "
                                            "192.0.2.7\r\nClientPort: 1025\r\n\r\n";
                std::lock_guard lock(m_lock);
                m_online[account] = &s;
                m_changed.notify_all();
                s.SendAll("USR " + trid + " OK " + account + " 1 0\r\n");
                s.SendAll("MSG Hotmail Hotmail " + std::to_string(profile.size()) + "\r\n" +
                          profile);
            } else if (cmd == "CHG") {
                s.SendAll(c->line + "\r\n");
            } else if (cmd == "PNG") {
                s.SendAll("QNG 50\r\n");
            } else if (cmd == "XFR" && f.size() > 2 && f[2] == "SB" && m_sb != nullptr) {
                const int session = m_sb->NewSession();
                const std::string cookie = m_sb->IssueCookie(account, session);
                s.SendAll("XFR " + trid + " SB " + m_sb->Address() + " CKI " + cookie +
                          (protocol >= 13 ? " U messenger.msn.com 1" : "") + "\r\n");
            } else if (cmd == "OUT") {
                break;
            } else if (MSNPayloadField(cmd, protocol, false) >= 0) {
                // Lists and status blobs: acknowledged like the real service does.
                s.SendAll(cmd + " " + trid + " OK\r\n");
            }
        }
        std::lock_guard lock(m_lock);
        if (!account.empty() && m_online.count(account) && m_online[account] == &s)
            m_online.erase(account);
    }

    const int m_maxProtocol;
    ScriptedSwitchboard* const m_sb;
    std::atomic<int> m_negotiated{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_referral;
    std::map<std::string, TestSocket*> m_online;
    std::vector<MSNCommand> m_received;
};

inline void ScriptedSwitchboard::Serve(TestSocket& s) {
    std::string account;
    int session = 0;
    while (!Stopping()) {
        auto c = ReadMSNCommand(s, m_protocol, false, 200ms);
        if (!c) {
            if (s.WaitClosed(1ms) || !s.Valid())
                break;
            continue;
        }
        {
            std::lock_guard lock(m_lock);
            m_received.push_back(*c);
        }
        const auto f = c->Fields();
        const std::string& cmd = f[0];
        const std::string trid = f.size() > 1 ? f[1] : "0";
        if ((cmd == "USR" && f.size() > 3) || (cmd == "ANS" && f.size() > 4)) {
            std::unique_lock lock(m_lock);
            const auto it = m_cookies.find(f[3]);
            if (it == m_cookies.end() || it->second.first != f[2]) {
                lock.unlock();
                s.SendAll("911 " + trid + "\r\n");
                break;
            }
            account = f[2];
            session = it->second.second;
            m_cookies.erase(it);
            std::vector<std::string> others;
            for (const auto& p : m_participants)
                if (p.session == session)
                    others.push_back(p.account);
            m_participants.push_back({account, session, &s});
            lock.unlock();
            if (cmd == "USR") {
                s.SendAll("USR " + trid + " OK " + account + " " + account + "\r\n");
            } else {
                for (std::size_t i = 0; i < others.size(); ++i)
                    s.SendAll("IRO " + trid + " " + std::to_string(i + 1) + " " +
                              std::to_string(others.size()) + " " + others[i] + " " + others[i] +
                              "\r\n");
                s.SendAll("ANS " + trid + " OK\r\n");
                Deliver(session, account, "JOI " + account + " " + account + "\r\n");
            }
        } else if (cmd == "CAL" && f.size() > 2) {
            s.SendAll("CAL " + trid + " RINGING " + std::to_string(session) + "\r\n");
            std::vector<ScriptedNotificationServer*> servers;
            {
                std::lock_guard lock(m_lock);
                servers = m_servers;
            }
            for (auto* ns : servers)
                if (ns->Ring(f[2], session, account, account))
                    break;
        } else if (cmd == "MSG" && f.size() > 3) {
            Deliver(session, account,
                    "MSG " + account + " " + account + " " + std::to_string(c->payload.size()) +
                        "\r\n" + c->payload);
            if (f[2] == "A")
                s.SendAll("ACK " + trid + "\r\n");
        } else if (cmd == "OUT") {
            break;
        }
    }
    std::lock_guard lock(m_lock);
    std::erase_if(m_participants, [&](const Participant& p) { return p.socket == &s; });
    for (auto& p : m_participants)
        if (p.session == session && !account.empty())
            p.socket->SendAll("BYE " + account + "\r\n");
}

// ---------------------------------------------------------------------------------------
// The client.

// How the client reaches a server address that it was given.
struct MSNRoute {
    enum Kind { Direct, Socks4 } kind = Direct;
    std::string proxy; // "host:port" of the SOCKS 4 listener
};

// Opens a connection to `target` ("host:port") along the route: directly, or through a SOCKS 4
// proxy with a CONNECT request (user id "krel"). Invalid socket on failure.
inline TestSocket OpenRoute(const MSNRoute& route, const std::string& target) {
    if (route.kind == MSNRoute::Direct)
        return TestSocket::Connect(target);
    TestSocket s = TestSocket::Connect(route.proxy);
    if (!s.Valid())
        return s;
    const std::size_t colon = target.rfind(':');
    const auto port = static_cast<uint16_t>(std::stoi(target.substr(colon + 1)));
    in_addr addr{};
    ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &addr);
    std::string request;
    request += '\x04';
    request += '\x01';
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xff);
    request.append(reinterpret_cast<const char*>(&addr.s_addr), 4);
    request += "krel";
    request += '\0';
    if (!s.SendAll(request))
        return TestSocket();
    const auto reply = s.ReadExact(8);
    if (!reply || (*reply)[1] != 90)
        return TestSocket();
    return s;
}

// A scripted MSN client. Log in at a server address (through a route), open or answer
// switchboard sessions, send and receive chat texts. Every command read from the servers is
// recorded so tests can look at what arrived.
class ScriptedMSNClient {
public:
    ScriptedMSNClient(std::string account, int protocol = 12, MSNRoute route = {})
        : m_account(std::move(account)), m_protocol(protocol), m_route(std::move(route)) {}

    const std::string& Account() const { return m_account; }
    int Protocol() const { return m_protocol; }

    // VER / CVR / USR; a referral "XFR NS" is followed to the address in field 3. The address
    // of every notification server the client reached is recorded.
    bool Login(const std::string& server) {
        std::string address = server;
        for (int hop = 0; hop < 3; ++hop) {
            m_ns = OpenRoute(m_route, address);
            if (!m_ns.Valid())
                return Fail("cannot reach " + address);
            m_nsAddresses.push_back(address);
            std::string versions;
            for (int v = m_protocol; v >= 8 && v > m_protocol - 3; --v)
                versions += " MSNP" + std::to_string(v);
            Send(m_ns, "VER " + Trid() + versions + " CVR0");
            auto ver = Expect(m_ns, "VER");
            if (!ver)
                return false;
            Send(m_ns,
                 "CVR " + Trid() + " 0x0409 winnt 5.1 i386 MSNMSGR 7.0.0816 MSMSGS " + m_account);
            if (!Expect(m_ns, "CVR"))
                return false;
            Send(m_ns, "USR " + Trid() + " TWN I " + m_account);
            auto answer = Next(m_ns);
            if (!answer)
                return Fail("no answer to USR");
            if (answer->Command() == "XFR" && answer->Field(2) == "NS") {
                m_lastReferral = *answer;
                address = answer->Field(3);
                m_ns.Close();
                continue;
            }
            if (answer->Command() != "USR")
                return Fail("unexpected " + answer->line);
            Send(m_ns, "USR " + Trid() + " TWN S t=ticket");
            auto ok = Expect(m_ns, "USR");
            if (!ok || ok->Field(2) != "OK")
                return Fail("login refused");
            return Expect(m_ns, "MSG").has_value();
        }
        return Fail("too many referrals");
    }

    // XFR SB, connect to the given switchboard address, USR with the cookie, then CAL (the
    // contact is rung through its notification connection; see WaitJoin).
    bool Call(const std::string& contact) {
        Send(m_ns, "XFR " + Trid() + " SB");
        auto xfr = Expect(m_ns, "XFR");
        if (!xfr)
            return false;
        m_lastSwitchboardReferral = *xfr;
        m_switchboardOpenedAt = std::chrono::steady_clock::now();
        m_sb = OpenRoute(m_route, xfr->Field(3));
        if (!m_sb.Valid())
            return Fail("cannot reach switchboard " + xfr->Field(3));
        Send(m_sb, "USR " + Trid() + " " + m_account + " " + xfr->Field(5));
        if (!Expect(m_sb, "USR"))
            return false;
        Send(m_sb, "CAL " + Trid() + " " + contact);
        return Expect(m_sb, "CAL").has_value();
    }
    // Waits until a contact joined the session opened by Call.
    bool WaitJoin(std::chrono::milliseconds limit = 5s) {
        return Expect(m_sb, "JOI", limit).has_value();
    }

    // Waits for "RNG" on the notification connection and joins the session with "ANS".
    bool Answer() {
        auto rng = Expect(m_ns, "RNG");
        if (!rng)
            return false;
        m_lastRing = *rng;
        m_switchboardOpenedAt = std::chrono::steady_clock::now();
        m_sb = OpenRoute(m_route, rng->Field(2));
        if (!m_sb.Valid())
            return Fail("cannot reach switchboard " + rng->Field(2));
        Send(m_sb, "ANS " + Trid() + " " + m_account + " " + rng->Field(4) + " " + rng->Field(1));
        while (true) {
            auto c = Next(m_sb);
            if (!c)
                return Fail("no ANS answer");
            if (c->Command() == "ANS")
                return true;
            if (c->Command() != "IRO")
                return Fail("unexpected " + c->line);
        }
    }

    bool SendText(const std::string& text) {
        const std::string payload = ChatPayload(text);
        return m_sb.SendAll("MSG " + Trid() + " N " + std::to_string(payload.size()) + "\r\n" +
                            payload);
    }
    // The body of the next chat message on the switchboard.
    std::optional<std::string> ReceiveText(std::chrono::milliseconds limit = 5s) {
        auto c = Expect(m_sb, "MSG", limit);
        if (!c)
            return std::nullopt;
        return PayloadBody(c->payload);
    }

    bool SendNs(const std::string& line, const std::string& payload = {}) {
        return m_ns.SendAll(line + "\r\n" + payload);
    }
    std::optional<MSNCommand> NextNs(std::chrono::milliseconds limit = 5s) {
        return Next(m_ns, limit);
    }
    std::optional<MSNCommand> ExpectNs(const std::string& command,
                                       std::chrono::milliseconds limit = 5s) {
        return Expect(m_ns, command, limit);
    }

    TestSocket& Notification() { return m_ns; }
    TestSocket& Switchboard() { return m_sb; }
    const std::vector<std::string>& NotificationAddresses() const { return m_nsAddresses; }
    const MSNCommand& LastReferral() const { return m_lastReferral; }
    const MSNCommand& LastSwitchboardReferral() const { return m_lastSwitchboardReferral; }
    const MSNCommand& LastRing() const { return m_lastRing; }
    // When the client began to open its last switchboard connection; its "USR" or "ANS"
    // follows at once.
    std::chrono::steady_clock::time_point SwitchboardOpenedAt() const {
        return m_switchboardOpenedAt;
    }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& why) {
        m_error = m_account + ": " + why;
        return false;
    }
    std::string Trid() { return std::to_string(++m_trid); }
    static void Send(TestSocket& s, const std::string& line) { s.SendAll(line + "\r\n"); }
    std::optional<MSNCommand> Next(TestSocket& s, std::chrono::milliseconds limit = 5s) {
        return ReadMSNCommand(s, m_protocol, true, limit);
    }
    // Skips asynchronous lines until the command arrives.
    std::optional<MSNCommand> Expect(TestSocket& s, const std::string& command,
                                     std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto c = Next(s, std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now()));
            if (!c)
                break;
            if (c->Command() == command)
                return c;
        }
        Fail("no " + command + " within the time limit");
        return std::nullopt;
    }

    std::string m_account;
    int m_protocol;
    MSNRoute m_route;
    int m_trid = 0;
    TestSocket m_ns;
    TestSocket m_sb;
    std::vector<std::string> m_nsAddresses;
    MSNCommand m_lastReferral;
    MSNCommand m_lastSwitchboardReferral;
    MSNCommand m_lastRing;
    std::chrono::steady_clock::time_point m_switchboardOpenedAt{};
    std::string m_error;
};

} // namespace krel::testsupport
