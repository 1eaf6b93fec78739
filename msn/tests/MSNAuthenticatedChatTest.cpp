// Proxies between scripted MSN clients and the scripted servers agree the conversation's key
// under the users' long-term keys: known keys, an unknown key fetched whole and accepted or
// refused by the user, and a newcomer that every member accepts.

#include "MSNProgram.h"
#include "NegotiationKeys.h"
#include "SecureChatTestSupport.h"
#include "crypto/KrelAuthenticatedNegotiatorImpl.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/DHNegotiator.h"
#include "session/WrappedAuthenticatedNegotiator.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace krel {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class MSNAuthenticatedChat : public ::testing::Test {
protected:
    // The proxies of this process share one keyring (each side's own key is chosen by its
    // account) and offer "RSA" before Diffie-Hellman.
    void UseAuthenticatedNegotiators() {
        RegisterDHNegotiator(negotiators);
        RegisterAuthenticatedNegotiator(negotiators, rsa);
        MSNSessionDefaults defaults = GetMSNSessionDefaults();
        defaults.negotiators = &negotiators;
        SetMSNSessionDefaults(defaults);
    }
    int Count(const std::string& type, const std::string& rcpt = "*") {
        int n = 0;
        for (const auto& c : sb.Received())
            n += GetHeaderValue(c.payload, "RSA-MessageType") == type &&
                 (rcpt == "*" || GetHeaderValue(c.payload, "Rcpt") == rcpt);
        return n;
    }

    FreshHome home;
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{12, &sb};
    MemoryKeyring keyring;
    std::atomic<int> asked{0};
    std::atomic<bool> accept{true};
    CKrelAuthenticatedNegotiatorImpl rsa{
        "RSA", "RSA", kNegotiatorRsa, keyring, nullptr, [this](const CAbstractAsymKey& key) {
            EXPECT_EQ(key.GetSize(), 1024u);
            ++asked;
            return accept.load();
        }};
    AsymmetricNegotiatorList negotiators;
};

TEST_F(MSNAuthenticatedChat, KnownUnknownAndRefusedKeys) {
    struct Case {
        const char* name;
        bool bobKnown;
        bool accepted;
    };
    SecureProxies proxies(ns.Address(), 2);
    UseAuthenticatedNegotiators();
    proxies.Start();
    int round = 0;
    for (const Case c : {Case{"known", true, true}, Case{"accepted", false, true},
                         Case{"refused", false, false}}) {
        SCOPED_TRACE(c.name);
        const std::string a = "alice" + std::to_string(round) + "@example.com";
        const std::string b = "bob" + std::to_string(round++) + "@example.com";
        // Alice's key is known to Bob's side; Bob's own key is 1024 bits, known or not.
        keyring.Add(MakeKeyPair("RSA", 2048, 0, a));
        auto bobKey = MakeKeyPair("RSA", 1024, 0, b);
        if (!c.bobKnown)
            bobKey->Properties().SetString(keyattr::kEmail, "*");
        // A wildcard own key serves Bob's side but names nobody to Alice's lookups.
        keyring.Add(std::move(bobKey));
        accept = c.accepted;
        asked = 0;

        ScriptedMSNClient alice(a, 12);
        ScriptedMSNClient bob(b, 12);
        ASSERT_TRUE(alice.Login(proxies.DirectAddress(0))) << alice.Error();
        ASSERT_TRUE(bob.Login(proxies.DirectAddress(1))) << bob.Error();
        OpenConversation(alice, bob);
        ASSERT_TRUE(alice.SendText("first " + std::string(c.name)));
        EXPECT_EQ(NextText(bob), "first " + std::string(c.name));
        ASSERT_TRUE(bob.SendText("back ✓"));
        EXPECT_EQ(NextText(alice), "back ✓");
        ExpectOnlyProtectedTraffic(sb);

        const std::string level3 =
            FormatText(kTextStateAuthenticated, b.c_str()) + "\n(RSA / AES-128 bits)";
        const std::string level2 =
            FormatText(kTextStateEncrypted, b.c_str()) + "\n(Diffie-Hellman / AES-128 bits)";
        EXPECT_EQ(Count("PublicKeyRequest", b), c.bobKnown ? 0 : 1);
        EXPECT_EQ(asked.load(), c.bobKnown ? 0 : 1);
        if (c.accepted) {
            EXPECT_EQ(proxies.notices->Count(level3), 1);
        } else {
            // Refused: "KeyRefused", Bob's side is told, and Diffie-Hellman takes over.
            EXPECT_EQ(Count("KeyRefused", b), 1);
            EXPECT_EQ(proxies.notices->Count(level3), 0);
            EXPECT_EQ(proxies.notices->Count(FormatText(kTextKeyRefused, a.c_str())), 1);
            EXPECT_EQ(proxies.notices->Count(level2), 1);
        }
    }
}

// Two program processes, each with its own home holding its user's key pair (and the peer's
// public key where the case says so), relay a chat between scripted clients. Known keys of
// every scheme reach level 3 under "Generic"; an unknown key is fetched whole and then either
// stored and accepted ("NewKeyBehavior" 1) or refused (2, or 0: the program without a window
// gives the question's time-out answer), after which Diffie-Hellman takes over.
TEST_F(MSNAuthenticatedChat, TwoProgramProcessesAgreeUnderTheUsersKeys) {
    struct Case {
        const char* name;
        const char* scheme;
        int bits;
        int sigBits;
        bool bobKnowsAlice;
        int newKeyBehavior; // Bob's program
        bool accepted;
    };
    const Case cases[] = {
        {"RSA", "RSA", 1024, 0, true, 0, true},
        {"ECP", "ECP", 256, 0, true, 0, true},
        {"ElGamal/DSA", "ElGamal/DSA", 0, 1024, true, 0, true},
        {"unknown, stored", "RSA", 1024, 0, false, 1, true},
        {"unknown, refused", "RSA", 1024, 0, false, 2, false},
        {"unknown, no window", "RSA", 1024, 0, false, 0, false},
    };
    std::mt19937_64 ids{std::random_device{}()};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = "alice" + std::to_string(round) + "@example.com";
        const std::string b = "bob" + std::to_string(round++) + "@example.com";
        auto aliceKey = MakeKeyPair(c.scheme, c.bits, c.sigBits, a);
        auto bobKey = MakeKeyPair(c.scheme, c.bits, c.sigBits, b);
        aliceKey->Properties().SetInt64(keyattr::kId, static_cast<int64_t>(ids() >> 1));
        bobKey->Properties().SetInt64(keyattr::kId, static_cast<int64_t>(ids() >> 1));
        // Each home holds its user's key pair and the peer's public key, saved as a key saves
        // itself.
        const auto store = [](const CAbstractAsymKey& own, const CAbstractAsymKey* peer) {
            return [&own, peer] {
                ASSERT_TRUE(own.Clone()->SaveToStorage());
                if (peer != nullptr) {
                    ASSERT_TRUE(PublicCopy(*peer)->SaveToStorage());
                }
            };
        };
        MSNProgramUnderTest first(ns.Address(), {}, store(*aliceKey, bobKey.get()));
        MSNProgramUnderTest second(ns.Address(), {{"NewKeyBehavior", c.newKeyBehavior}},
                                   store(*bobKey, c.bobKnowsAlice ? aliceKey.get() : nullptr));
        ASSERT_TRUE(first.WaitListening()) << first.Log();
        ASSERT_TRUE(second.WaitListening()) << second.Log();
        const size_t seen = sb.Received().size();
        ScriptedMSNClient alice(a, 12);
        ScriptedMSNClient bob(b, 12, {MSNRoute::Socks4, second.SocksAddress()});
        ASSERT_TRUE(alice.Login(first.DirectAddress())) << alice.Error();
        ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();
        OpenConversation(alice, bob);
        ASSERT_TRUE(alice.SendText("hello " + std::string(c.name)));
        EXPECT_EQ(NextText(bob), "hello " + std::string(c.name));
        ASSERT_TRUE(bob.SendText("back ✓"));
        EXPECT_EQ(NextText(alice), "back ✓");
        ExpectOnlyProtectedTraffic(sb);

        const auto count = [&](const char* header, const char* type) {
            const auto received = sb.Received();
            int n = 0;
            for (size_t i = seen; i < received.size(); ++i)
                n += GetHeaderValue(received[i].payload, header) == type ? 1 : 0;
            return n;
        };
        const auto logged = [](MSNProgramUnderTest& program, const std::string& line) {
            return WaitFor([&] { return program.Log().find(line) != std::string::npos; });
        };
        EXPECT_EQ(count("Generic-MessageType", "PublicKeyRequest"), c.bobKnowsAlice ? 0 : 1);
        if (c.accepted) {
            EXPECT_EQ(count("Generic-MessageType", "State"), 2);
            EXPECT_EQ(count("DH-MessageType", "PublicKeyExchange"), 0);
            const std::string suffix = std::string(" (") + c.scheme + " / AES-128 bits)";
            EXPECT_TRUE(logged(first, "Notice: Authenticated and encrypted: " + b + suffix))
                << first.Log();
            EXPECT_TRUE(logged(second, "Notice: Authenticated and encrypted: " + a + suffix))
                << second.Log();
        } else {
            // Refused: "KeyRefused", Alice's side is told, and Diffie-Hellman takes over.
            EXPECT_EQ(count("Generic-MessageType", "KeyRefused"), 1);
            EXPECT_EQ(count("Generic-MessageType", "State"), 0);
            EXPECT_EQ(count("DH-MessageType", "State"), 2);
            EXPECT_TRUE(logged(first, "Notice: " + b + " refused your public key")) << first.Log();
            EXPECT_TRUE(
                logged(first, "Notice: Encrypted: " + b + " (Diffie-Hellman / AES-128 bits)"))
                << first.Log();
        }
        if (!c.bobKnowsAlice)
            EXPECT_TRUE(logged(second, "Public key of " + a + " (RSA, " + aliceKey->GetHash() +
                                           (c.accepted ? ") accepted." : ") refused")))
                << second.Log();
        else
            EXPECT_EQ(second.Log().find("Public key of "), std::string::npos) << second.Log();
        EXPECT_EQ(first.Stop(), 0) << first.Log();
        EXPECT_EQ(second.Stop(), 0) << second.Log();

        // Only the key Bob's program accepted joined its home's keyring.
        std::vector<std::string> stored;
        second.InHome([&] { stored = reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath); });
        const bool holdsAlice = std::ranges::any_of(
            stored, [&](const std::string& name) { return name.ends_with(";" + a); });
        EXPECT_EQ(holdsAlice, c.accepted) << ::testing::PrintToString(stored);
    }
}

} // namespace
} // namespace krel
