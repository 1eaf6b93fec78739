// Chat through two proxies and the scripted MSN servers on loopback, in one run: messages per
// second and median delivery latency of short texts sent directly to the server (the
// reference), through both proxies in clear (Bypass on) and through both proxies encrypted; and
// the time from a contact's join to the first encrypted message it receives, with the key
// agreement in memory beside it, once with the Diffie-Hellman negotiator and once with the
// authenticated "RSA" negotiator over known RSA-2048 keys of both users; and the time from a
// client's USR or ANS on a new switchboard to the proxy's own connect to the switchboard server.
// The reference for the authenticated join is an established off-the-record messaging library
// (Debian's libotr, through its public API) run in the same process: its whole authenticated key
// exchange between two users in memory, with their long-term keys made beforehand, up to the
// first encrypted text decrypted by the receiver.

#include "MSNScript.h"
#include "NegotiationKeys.h"
#include "OtrReference.h"
#include "TempHome.h"
#include "crypto/KrelAuthenticatedNegotiatorImpl.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/ConfigManager.h"
#include "foundation/HeaderLines.h"
#include "foundation/RegistryKey.h"
#include "msn/MSNMainConnection.h"
#include "msn/MSNSession.h"
#include "msn/ServiceList.h"
#include "platform/Registry.h"
#include "session/DHNegotiator.h"
#include "session/SessionEnvironment.h"
#include "session/WrappedAuthenticatedNegotiator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace krel;
using namespace krel::testsupport;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kServiceKey = ServiceSettingsPath("MSN");

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Proxies {
public:
    Proxies(const std::string& loginServer, int count) {
        RegistrySetInt(kServiceKey, "DirectServiceListenPort", 0);
        RegistrySetInt(kServiceKey, "Socks4ServiceListenPort", 0);
        RegistrySetString(kServiceKey, "LoginServer", loginServer);
        for (int i = 0; i < count; ++i) {
            m_lists.push_back(std::make_unique<ServiceList>());
            SetServiceHooks(m_lists.back().get());
            m_lists.back()->Init();
        }
        m_settings = std::make_unique<CConfigManager>(m_lists[0].get());
        SetConfigManager(m_settings.get());
        for (auto& list : m_lists) {
            list->Start();
            if (!WaitUntil(
                    [&] {
                        auto* l = list->FindListener("MSN", 0);
                        return l->IsRunning() && l->GetListenAddress() == "127.0.0.1";
                    },
                    std::chrono::seconds(10))) {
                std::fprintf(stderr, "a proxy did not start\n");
                std::exit(1);
            }
        }
    }
    ~Proxies() {
        for (auto& list : m_lists)
            list->StopServices(true);
        ClearConfigManager();
        m_settings.reset();
        while (!m_lists.empty()) {
            SetServiceHooks(m_lists.back().get());
            m_lists.pop_back();
        }
        SetServiceHooks(nullptr);
    }
    std::string Address(size_t i) const {
        return "127.0.0.1:" + std::to_string(m_lists[i]->FindListener("MSN", 0)->GetListenPort());
    }

private:
    std::vector<std::unique_ptr<ServiceList>> m_lists;
    std::unique_ptr<CConfigManager> m_settings;
};

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "bench_chat: %s\n", why.c_str());
    std::exit(1);
}

// The body of the next plain chat message, skipping the system's own messages.
std::string NextText(ScriptedMSNClient& client) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        auto c =
            ReadMSNCommand(client.Switchboard(), client.Protocol(), true, std::chrono::seconds(20));
        if (!c)
            break;
        if (c->Command() == "MSG" &&
            GetHeaderValue(c->payload, "Content-Type").rfind("text/plain", 0) == 0)
            return PayloadBody(c->payload);
    }
    Fail("no text within 20 s");
}

struct Pair {
    std::unique_ptr<ScriptedMSNClient> alice;
    std::unique_ptr<ScriptedMSNClient> bob;
};

Pair Connect(const std::string& aliceServer, const std::string& bobServer, int round) {
    Pair p;
    p.alice = std::make_unique<ScriptedMSNClient>("alice" + std::to_string(round) + "@example.com");
    p.bob = std::make_unique<ScriptedMSNClient>("bob" + std::to_string(round) + "@example.com");
    if (!p.alice->Login(aliceServer) || !p.bob->Login(bobServer))
        Fail("login failed");
    auto answered = std::async(std::launch::async, [&] { return p.bob->Answer(); });
    if (!p.alice->Call(p.bob->Account()) || !answered.get() || !p.alice->WaitJoin())
        Fail("conversation failed: " + p.alice->Error() + p.bob->Error());
    // The first text settles the conversation (for the encrypted case: after the negotiation).
    p.alice->SendText("warm-up");
    if (NextText(*p.bob) != "warm-up")
        Fail("warm-up text lost");
    return p;
}

struct Figures {
    double perSecond = 0;
    double medianMs = 0;
};

Figures Measure(Pair& p, int count, int pings) {
    Figures f;
    const auto start = Clock::now();
    auto reader = std::async(std::launch::async, [&] {
        for (int i = 0; i < count; ++i)
            if (NextText(*p.bob) != "msg " + std::to_string(i))
                Fail("texts out of order");
    });
    for (int i = 0; i < count; ++i)
        p.alice->SendText("msg " + std::to_string(i));
    reader.get();
    f.perSecond = count / std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> latencies;
    for (int i = 0; i < pings; ++i) {
        const auto t0 = Clock::now();
        p.alice->SendText("ping");
        if (NextText(*p.bob) != "ping")
            Fail("ping lost");
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(latencies.begin(), latencies.end());
    f.medianMs = latencies[latencies.size() / 2];
    return f;
}

// One two-party negotiation between two negotiators in memory: key pairs, agreement and
// confirmation, without any network.
double NegotiationMs() {
    const auto t0 = Clock::now();
    NegotiatorParams pa{kCipherAes128, "a@example.com", "MSN", {}};
    NegotiatorParams pb{kCipherAes128, "b@example.com", "MSN", {}};
    CDHNegotiator a("Diffie-Hellman", 2, pa);
    CDHNegotiator b("Diffie-Hellman", 2, pb);
    std::vector<std::string> fromA;
    std::vector<std::string> fromB;
    a.SetSendCallback([&](const std::string& t) { fromA.push_back(t); });
    b.SetSendCallback([&](const std::string& t) { fromB.push_back(t); });
    a.Start();
    b.Start();
    a.ProcessMessage(fromB.at(0));
    b.ProcessMessage(fromA.at(0));
    if (a.ProcessMessage(fromB.at(1)) != NegotiationResult::Established ||
        b.ProcessMessage(fromA.at(1)) != NegotiationResult::Established)
        Fail("negotiation failed");
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The same with the authenticated negotiator over two users' known RSA-2048 keys: each signs its
// half and its confirmation, encrypts its half to the peer's key, and checks the peer's.
double AuthenticatedNegotiationMs(CAuthenticatedNegotiatorInterface& keys) {
    const auto t0 = Clock::now();
    NegotiatorParams pa{kCipherAes128, "alice-mem@example.com", "MSN", {}};
    NegotiatorParams pb{kCipherAes128, "bob-mem@example.com", "MSN", {}};
    CWrappedAuthenticatedNegotiator a(keys, "RSA", 3, pa);
    CWrappedAuthenticatedNegotiator b(keys, "RSA", 3, pb);
    std::vector<std::string> fromA;
    std::vector<std::string> fromB;
    a.SetSendCallback([&](const std::string& t) { fromA.push_back(t); });
    b.SetSendCallback([&](const std::string& t) { fromB.push_back(t); });
    a.SetPeer("bob-mem@example.com");
    b.SetPeer("alice-mem@example.com");
    a.Start();
    b.Start();
    // Opening, half of the key, confirmation, in turn.
    for (size_t i = 0; i < 3; ++i) {
        a.ProcessMessage(fromB.at(i));
        b.ProcessMessage(fromA.at(i));
    }
    if (a.GetResult() != NegotiationResult::Established ||
        b.GetResult() != NegotiationResult::Established)
        Fail("authenticated negotiation failed");
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main() {
    const ::testsupport::FreshHome home;
    constexpr int kCount = 5000;
    constexpr int kPings = 201;
    {
        ScriptedSwitchboard sb{12};
        ScriptedNotificationServer ns{12, &sb};
        Proxies proxies(ns.Address(), 2);

        Pair direct = Connect(ns.Address(), ns.Address(), 0);
        const Figures reference = Measure(direct, kCount, kPings);

        SetIntSetting(Bypass, 1);
        Pair clear = Connect(proxies.Address(0), proxies.Address(1), 1);
        const Figures inClear = Measure(clear, kCount, kPings);
        SetIntSetting(Bypass, 0);

        Pair encrypted = Connect(proxies.Address(0), proxies.Address(1), 2);
        const Figures withCrypto = Measure(encrypted, kCount, kPings);

        // Join to first encrypted message: the text typed right after the join waits for the
        // negotiation and arrives encrypted.
        std::vector<double> joins;
        // From a client's "USR" (calling) or "ANS" (answering) on a new switchboard connection
        // to the proxy's own connect to the switchboard server.
        std::vector<double> connects;
        const auto connectDelay = [&](size_t acceptIndex, const ScriptedMSNClient& client) {
            const auto accepted = sb.AcceptTimes();
            if (accepted.size() <= acceptIndex)
                Fail("the proxy did not connect to the switchboard");
            connects.push_back(std::chrono::duration<double, std::milli>(
                                   accepted[acceptIndex] - client.SwitchboardOpenedAt())
                                   .count());
        };
        const auto measureJoins = [&](int firstRound, int rounds) {
            std::vector<double> times;
            for (int round = firstRound; round < firstRound + rounds; ++round) {
                ScriptedMSNClient alice("alice" + std::to_string(round) + "@example.com");
                ScriptedMSNClient bob("bob" + std::to_string(round) + "@example.com");
                if (!alice.Login(proxies.Address(0)) || !bob.Login(proxies.Address(1)))
                    Fail("login failed");
                const size_t accepted = sb.AcceptTimes().size();
                if (!alice.Call(bob.Account()))
                    Fail("call failed");
                connectDelay(accepted, alice);
                // The contact joins now; the text typed at once waits for the negotiation.
                const auto t0 = Clock::now();
                if (!bob.Answer() || !alice.WaitJoin())
                    Fail("conversation failed");
                connectDelay(accepted + 1, bob);
                alice.SendText("first");
                if (NextText(bob) != "first")
                    Fail("first text lost");
                times.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            std::sort(times.begin(), times.end());
            return times;
        };
        joins = measureJoins(3, 7);
        int keyed = 0;
        int states = 0;
        for (const auto& c : sb.Received()) {
            if (c.Command() != "MSG")
                continue;
            if (c.payload.find("\r\nKeyNum: ") != std::string::npos)
                ++keyed;
            else if (GetHeaderValue(c.payload, "DH-MessageType") == "State")
                ++states;
        }
        if (keyed != kCount + kPings + 1 + static_cast<int>(joins.size()) ||
            states != 2 * (1 + static_cast<int>(joins.size())))
            Fail("the encrypted phase was not encrypted throughout: " + std::to_string(keyed) +
                 " " + std::to_string(states));

        // The same joins with the authenticated negotiator: both users hold their own RSA-2048
        // key and the other's public key; the proxies offer "RSA" first.
        MemoryKeyring keyring;
        for (int round = 10; round < 17; ++round)
            for (const char* who : {"alice", "bob"})
                keyring.Add(
                    MakeKeyPair("RSA", 2048, 0, who + std::to_string(round) + "@example.com"));
        for (const char* who : {"alice-mem", "bob-mem"})
            keyring.Add(MakeKeyPair("RSA", 2048, 0, std::string(who) + "@example.com"));
        CKrelAuthenticatedNegotiatorImpl rsa("RSA", "RSA", kNegotiatorRsa, keyring);
        AsymmetricNegotiatorList authenticatedList;
        RegisterDHNegotiator(authenticatedList);
        RegisterAuthenticatedNegotiator(authenticatedList, rsa);
        MSNSessionDefaults defaults;
        defaults.negotiators = &authenticatedList;
        SetMSNSessionDefaults(defaults);
        const size_t before = sb.Received().size();
        const std::vector<double> authJoins = measureJoins(10, 7);
        SetMSNSessionDefaults({});
        int authStates = 0;
        int authKeyed = 0;
        const auto received = sb.Received();
        for (size_t i = before; i < received.size(); ++i) {
            const auto& c = received[i];
            if (c.Command() != "MSG")
                continue;
            if (c.payload.find("\r\nKeyNum: ") != std::string::npos)
                ++authKeyed;
            else if (GetHeaderValue(c.payload, "RSA-MessageType") == "State")
                ++authStates;
        }
        if (authKeyed != static_cast<int>(authJoins.size()) ||
            authStates != 2 * static_cast<int>(authJoins.size()))
            Fail("the authenticated joins were not authenticated: " + std::to_string(authKeyed) +
                 " " + std::to_string(authStates));

        std::printf("Short chat texts, %d in a row and %d round trips, loopback:\n", kCount,
                    kPings);
        std::printf("  %-28s %10s %8s %14s %8s\n", "path", "msgs/s", "ratio", "median ms", "ratio");
        auto row = [&](const char* name, const Figures& f) {
            std::printf("  %-28s %10.0f %8.2f %14.3f %8.2f\n", name, f.perSecond,
                        f.perSecond / reference.perSecond, f.medianMs,
                        f.medianMs / reference.medianMs);
        };
        row("server only (reference)", reference);
        row("two proxies, clear", inClear);
        row("two proxies, encrypted", withCrypto);
        std::vector<double> negotiations;
        std::vector<double> authNegotiations;
        for (int i = 0; i < 7; ++i) {
            negotiations.push_back(NegotiationMs());
            authNegotiations.push_back(AuthenticatedNegotiationMs(rsa));
        }
        std::sort(negotiations.begin(), negotiations.end());
        std::sort(authNegotiations.begin(), authNegotiations.end());
        bench::OtrReference otr(home.Path());
        std::vector<double> otrExchanges;
        for (int i = 0; i < 7; ++i)
            otrExchanges.push_back(otr.KeyExchangeMs(i));
        std::sort(otrExchanges.begin(), otrExchanges.end());
        const double otrExchange = otrExchanges[otrExchanges.size() / 2];
        std::sort(connects.begin(), connects.end());
        const double join = joins[joins.size() / 2];
        const double agreement = negotiations[negotiations.size() / 2];
        const double authJoin = authJoins[authJoins.size() / 2];
        const double authAgreement = authNegotiations[authNegotiations.size() / 2];
        std::printf("Join to first encrypted message (%zu joins each):\n", joins.size());
        std::printf("  %-34s %10s %8s %8s %10s %16s\n", "negotiator", "median ms", "min", "max",
                    "x latency", "in memory ms");
        std::printf("  %-34s %10.1f %8.1f %8.1f %10.1f %16.2f\n", "Diffie-Hellman (reference)",
                    join, joins.front(), joins.back(), join / withCrypto.medianMs, agreement);
        std::printf("  %-34s %10.1f %8.1f %8.1f %10.1f %16.2f\n", "RSA, known RSA-2048 keys",
                    authJoin, authJoins.front(), authJoins.back(), authJoin / withCrypto.medianMs,
                    authAgreement);
        std::printf("  %-34s %10.1f %8.1f %8.1f %10s %16s\n", "libotr's whole key exchange (ref.)",
                    otrExchange, otrExchanges.front(), otrExchanges.back(), "-", "(in memory)");
        std::printf("  authenticated / Diffie-Hellman: join x%.2f, in memory x%.2f\n",
                    authJoin / join, authAgreement / agreement);
        std::printf("  authenticated join / libotr's key exchange: x%.2f (goal: at most x1, %s)\n",
                    authJoin / otrExchange, authJoin <= otrExchange ? "met" : "missed");
        std::printf("Switchboard USR/ANS to the proxy's connect: median %.2f ms (min %.2f, max "
                    "%.2f, %zu connects)\n",
                    connects[connects.size() / 2], connects.front(), connects.back(),
                    connects.size());
    }
    return 0;
}
