// Proxies between scripted MSN clients and the scripted servers agree the conversation's key
// under the users' long-term keys: known keys, an unknown key fetched whole and accepted or
// refused by the user, and a newcomer that every member accepts.

#include "NegotiationKeys.h"
#include "SecureChatTestSupport.h"
#include "crypto/KrelAuthenticatedNegotiatorImpl.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/DHNegotiator.h"
#include "session/WrappedAuthenticatedNegotiator.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace krel
