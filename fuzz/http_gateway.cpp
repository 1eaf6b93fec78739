// Answers the MSN HTTP gateway transport with arbitrary bytes from a loopback gateway: the input
// holds two answers (the first ended by a backslash and another character, the rest is the
// second), each sent on a connection of its own that then closes. Both answers go to one
// transport on the HTTP library's path, then to a fresh one on the plain path. Whatever comes,
// the transport must neither crash nor read freed memory, deliver at most the body cap of each
// answer, and deliver nothing of an answer it refused.

#include "fuzz/FuzzGoal.h"
#include "session/ProxyHttpIENetIOForMSN.h"
#include "session/SocketHelpers.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace krel;

fuzz::CFuzzGoal g_libraryBody("a gateway answer's body delivered on the HTTP library's path");
fuzz::CFuzzGoal g_plainBody("a gateway answer's body delivered on the plain path");

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// A gateway on a loopback port that answers each request with the next scripted answer and
// closes the connection; with no answer left it closes at once.
class FuzzGateway {
public:
    FuzzGateway() : m_listening(CreateListeningSocket(0, true)) {
        // Its thread waits in accept.
        Check(static_cast<bool>(m_listening) && SetSocketBlocking(m_listening.Get(), true));
        m_port = static_cast<uint16_t>(std::stoi(GetSocketPort(m_listening.Get(), false)));
        m_thread = std::thread([this] { Serve(); });
    }

    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

    void Script(std::vector<std::string> answers) {
        std::lock_guard lock(m_lock);
        m_answers = std::move(answers);
        m_next = 0;
    }

private:
    void Serve() {
        for (;;) {
            const int client = ::accept4(m_listening.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string answer;
            {
                std::lock_guard lock(m_lock);
                if (m_next < m_answers.size())
                    answer = m_answers[m_next++];
            }
            if (!answer.empty() && ReadRequest(client))
                SendAll(client, answer);
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    // The request head and its body (by Content-Length); false when the client gives up.
    static bool ReadRequest(int client) {
        std::string in;
        size_t end = std::string::npos;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            if (!Receive(client, in) || in.size() > 65536)
                return false;
        }
        size_t length = 0;
        const size_t at = in.find("Content-Length: ");
        if (at != std::string::npos && at < end)
            length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
        while (in.size() < end + 4 + length) {
            if (!Receive(client, in))
                return false;
        }
        return true;
    }
    static bool Receive(int client, std::string& in) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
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
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_answers;
    size_t m_next = 0;
};

FuzzGateway& Gateway() {
    static FuzzGateway* gateway = [] {
        return new FuzzGateway; // never destroyed: its thread serves until the process ends
    }();
    return *gateway;
}

// The gateway transport on the path the run asks for. The loopback gateway is its explicit
// proxy: whatever place an answer names (a redirection, another gateway host), every request
// still goes to the loopback gateway and nothing leaves the machine.
class Transport : public CProxyHttpIENetIOForMSN {
public:
    Transport(uint16_t port, const GatewayTable& table, bool library)
        : CProxyHttpIENetIOForMSN("127.0.0.1", port, "", "", table) {
        SetUseHttpLibrary(library);
    }
};

void Run(const std::vector<std::string>& answers, bool library) {
    FuzzGateway& gateway = Gateway();
    gateway.Script(answers);
    const CProxyHttpIENetIOForMSN::GatewayTable table{{{gateway.Address(), "ns0.example"},
                                                       {gateway.Address(), "ns1.example"},
                                                       {gateway.Address(), "ns2.example"}}};
    Transport transport(gateway.Port(), table, library);
    Check(transport.ConnectRemote("127.0.0.1", 1863) == 1);
    std::string bytes(CProxyHttpIENetIO::kMaxBodyBytes + 1, '\0');
    for (size_t i = 0; i < answers.size(); ++i) {
        const int answered = transport.RequestsAnswered();
        (void)transport.WriteRemoteText("PNG\r\n");
        size_t delivered = 0;
        size_t count = 0;
        while (transport.HasBufferedInput(Side::Remote) &&
               transport.ReadRemote(bytes.data(), bytes.size(), &count) == 1 && count > 0)
            delivered += count;
        // A refused answer delivers nothing; an answered one at most the cap.
        if (transport.RequestsAnswered() == answered)
            Check(delivered == 0);
        Check(delivered <= CProxyHttpIENetIO::kMaxBodyBytes);
        if (delivered > 0)
            (library ? g_libraryBody : g_plainBody).Reached();
        if (!transport.IsRemoteConnected())
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> answers{input.ConsumeRandomLengthString(size)};
    answers.push_back(input.ConsumeRemainingBytesAsString());
    if (answers.back().empty())
        answers.pop_back();
    Run(answers, true);
    Run(answers, false);
    return 0;
}
