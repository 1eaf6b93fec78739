#pragma once

// A gateway (or a proxy in front of one) on a loopback port for the fuzz targets: it answers the
// requests that come, in order, with the answers a run scripted, whoever asks and on whatever
// connection. Each connection is served on a thread of its own. A connection is kept open for the
// next request only where the run asks for it and after a whole answer framed by its length;
// otherwise, and with no answer left, it is closed (which also ends a body that runs to it).

#include "session/ProxyHttpIENetIOForMSN.h"
#include "session/SocketHelpers.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace krel::fuzz {

class CLoopbackGateway {
public:
    // The one gateway of the process: it serves until the process ends.
    static CLoopbackGateway& Shared() {
        static CLoopbackGateway* gateway = new CLoopbackGateway;
        return *gateway;
    }

    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // The answers to the next requests. keepOpen: a connection stays open after an answer, for
    // the next request on it (a proxy's challenge and the request that answers it).
    void Script(std::vector<std::string> answers, bool keepOpen) {
        std::lock_guard lock(m_lock);
        m_answers = std::move(answers);
        m_next = 0;
        m_keepOpen = keepOpen;
        m_requests.clear();
    }
    // Waits until no connection is served any more (the client closed them all), so that
    // nothing of a run is still at work when the next one starts or a leak check looks.
    void WaitIdle() {
        std::unique_lock lock(m_lock);
        m_idle.wait_for(lock, std::chrono::seconds(10), [this] { return m_serving == 0; });
    }
    // The heads of the requests that came since the script was set.
    std::vector<std::string> Requests() {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    CLoopbackGateway() : m_listening(CreateListeningSocket(0, true)) {
        if (!m_listening || !SetSocketBlocking(m_listening.Get(), true))
            std::abort();
        m_port = static_cast<uint16_t>(std::stoi(GetSocketPort(m_listening.Get(), false)));
        std::thread([this] { Accept(); }).detach();
    }

    void Accept() {
        for (;;) {
            const int client = ::accept4(m_listening.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            {
                std::lock_guard lock(m_lock);
                ++m_serving;
            }
            std::thread([this, client] {
                Serve(client);
                std::lock_guard lock(m_lock);
                if (--m_serving == 0)
                    m_idle.notify_all();
            }).detach();
        }
    }

    static constexpr int kRequestWaitMs = 5000;

    void Serve(int client) {
        std::string in;
        for (;;) {
            std::string request;
            if (!ReadRequest(client, in, request))
                break;
            std::string answer;
            bool more = false;
            {
                std::lock_guard lock(m_lock);
                if (m_next < m_answers.size())
                    answer = m_answers[m_next++];
                // Only an answer whose end its length tells leaves the client ready for the
                // next request; after any other, the close ends it.
                more = m_keepOpen && m_next < m_answers.size() && LengthFramed(answer);
                m_requests.push_back(request);
            }
            if (answer.empty())
                break;
            SendAll(client, answer);
            if (!more)
                break;
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }

    // The next request's head and its body (by Content-Length) from what came on the
    // connection; false when the client gives up or goes.
    // A whole answer with a "Content-Length" that its body matches, and no other framing.
    static bool LengthFramed(const std::string& answer) {
        const size_t end = answer.find("\r\n\r\n");
        if (end == std::string::npos)
            return false;
        std::string head = answer.substr(0, end + 2);
        for (char& c : head)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head.find("\r\ntransfer-encoding:") != std::string::npos)
            return false;
        const size_t at = head.find("\r\ncontent-length: ");
        if (at == std::string::npos)
            return false;
        const size_t digits = at + 18;
        const size_t stop = head.find("\r\n", digits);
        const std::string length = head.substr(digits, stop - digits);
        return !length.empty() && length.size() < 8 &&
               length.find_first_not_of("0123456789") == std::string::npos &&
               std::stoul(length) == answer.size() - end - 4;
    }

    static bool ReadRequest(int client, std::string& in, std::string& request) {
        size_t end = std::string::npos;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            if (!Receive(client, in) || in.size() > 65536)
                return false;
        }
        size_t length = 0;
        const size_t at = in.find("Content-Length: ");
        if (at != std::string::npos && at < end)
            length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
        if (length > (1u << 20))
            return false;
        while (in.size() < end + 4 + length) {
            if (!Receive(client, in))
                return false;
        }
        request = in.substr(0, end + 4);
        in.erase(0, end + 4 + length);
        return true;
    }
    static bool Receive(int client, std::string& in) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, kRequestWaitMs) <= 0)
            return false;
        char bytes[8192];
        const ssize_t n = ::recv(client, bytes, sizeof bytes, 0);
        if (n <= 0)
            return false;
        in.append(bytes, static_cast<size_t>(n));
        return true;
    }
    static void SendAll(int client, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    CSocket m_listening;
    uint16_t m_port = 0;
    std::mutex m_lock;
    std::vector<std::string> m_answers;
    size_t m_next = 0;
    bool m_keepOpen = false;
    std::vector<std::string> m_requests;
    int m_serving = 0;
    std::condition_variable m_idle;
};

// Sends the gateway transport through a run of scripted answers on the shared loopback gateway,
// which is the transport's explicit proxy: whatever place an answer names (a redirection,
// another gateway host), every request still goes to it and nothing leaves the machine. One
// request per answer while the transport lasts, on the library's path or the plain one, with
// the proxy credentials given. A refused answer may deliver nothing and an answered one at
// most the body cap (else the run aborts). Returns the bytes delivered.
// The gateway transport on the path a run asks for.
class CGatewayUnderTest : public CProxyHttpIENetIOForMSN {
public:
    CGatewayUnderTest(uint16_t port, const std::string& user, const std::string& password,
                      const GatewayTable& table, bool library)
        : CProxyHttpIENetIOForMSN("127.0.0.1", port, user, password, table) {
        SetUseHttpLibrary(library);
    }
};

inline size_t RunGatewayTransport(const std::vector<std::string>& answers, bool keepOpen,
                                  bool library, const std::string& user = {},
                                  const std::string& password = {}) {
    CLoopbackGateway& gateway = CLoopbackGateway::Shared();
    gateway.Script(answers, keepOpen);
    const CProxyHttpIENetIOForMSN::GatewayTable table{{{gateway.Address(), "ns0.example"},
                                                       {gateway.Address(), "ns1.example"},
                                                       {gateway.Address(), "ns2.example"}}};
    auto transport =
        std::make_unique<CGatewayUnderTest>(gateway.Port(), user, password, table, library);
    if (transport->ConnectRemote("127.0.0.1", 1863) != 1)
        std::abort();
    std::string bytes(CProxyHttpIENetIO::kMaxBodyBytes + 1, '\0');
    size_t delivered = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        const int answered = transport->RequestsAnswered();
        (void)transport->WriteRemoteText("PNG\r\n");
        size_t got = 0;
        size_t count = 0;
        while (transport->HasBufferedInput(Side::Remote) &&
               transport->ReadRemote(bytes.data(), bytes.size(), &count) == 1 && count > 0)
            got += count;
        if ((transport->RequestsAnswered() == answered && got != 0) ||
            got > CProxyHttpIENetIO::kMaxBodyBytes)
            std::abort();
        delivered += got;
        if (!transport->IsRemoteConnected())
            break;
    }
    // The transport's connections close with it; the gateway's side of them ends then.
    transport.reset();
    gateway.WaitIdle();
    return delivered;
}

} // namespace krel::fuzz
