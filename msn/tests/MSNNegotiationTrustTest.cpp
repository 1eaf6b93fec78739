// Two program processes, each with its user's key pair and the peer's public key, chat through
// the scripted MSN servers while the switchboard plays a middleman: the negotiator offer
// rewritten to "Diffie-Hellman", or one "Error" injected into the negotiation. What each program
// says is read from its log (the status lines of the program without a window).

#include "MSNChat.h"
#include "MSNProgram.h"
#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "NegotiationKeys.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/ProtocolVersion.h"

#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace krel {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// A chat message as the switchboard relays it.
struct Relayed {
    // The second field of the MSG line, taken as the sender's account.
    std::string account;
    // Everything after the first CRLF, whatever length the MSG line announced.
    std::string payload;
};
// Yields nothing unless the command starts with "MSG " and holds a CRLF; "MSG a@x a@x 5\r\nhello"
// gives account "a@x" and payload "hello".
std::optional<Relayed> ReadRelayed(const std::string& command) {
    const size_t end = command.find("\r\n");
    if (command.rfind("MSG ", 0) != 0 || end == std::string::npos)
        return std::nullopt;
    const auto fields = SplitFields(command.substr(0, end));
    // At least MSG, account, name and length are needed before the account field is used.
    if (fields.size() < 4)
        return std::nullopt;
    return Relayed{fields[1], command.substr(end + 2)};
}
// Repeats the account as the display name and counts the length from the payload, so a header
// rewritten by a filter still gets a matching length: payload "hi" gives "MSG a a 2\r\nhi".
std::string RelayedCommand(const Relayed& message) {
    return "MSG " + message.account + " " + message.account + " " +
           std::to_string(message.payload.size()) + "\r\n" + message.payload;
}

// The text as the program without a window logs it: line breaks become blanks.
std::string LogLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

class MSNNegotiationTrust : public ::testing::Test {
protected:
    // Each home holds its user's key pair and the peer's public key.
    void StartPrograms() {
        // Each id is shifted right by one, so the cast to int64_t stays non-negative.
        std::mt19937_64 ids{std::random_device{}()};
        auto aliceKey = MakeKeyPair("RSA", 1024, 0, a);
        auto bobKey = MakeKeyPair("RSA", 1024, 0, b);
        aliceKey->Properties().SetInt64(keyattr::kId, static_cast<int64_t>(ids() >> 1));
        bobKey->Properties().SetInt64(keyattr::kId, static_cast<int64_t>(ids() >> 1));
        // Each home saves a clone of its own key pair and only a public copy of the peer's key.
        const auto store = [](const CAbstractAsymKey& own, const CAbstractAsymKey& peer) {
            return [&own, &peer] {
                ASSERT_TRUE(own.Clone()->SaveToStorage());
                ASSERT_TRUE(PublicCopy(peer)->SaveToStorage());
            };
        };
        first = std::make_unique<MSNProgramUnderTest>(ns.Address(), std::map<std::string, int>{},
                                                      store(*aliceKey, *bobKey));
        second = std::make_unique<MSNProgramUnderTest>(ns.Address(), std::map<std::string, int>{},
                                                       store(*bobKey, *aliceKey));
        // Both programs must listen before the scripted clients log in: alice goes through the
        // first program, bob through the second.
        ASSERT_TRUE(first->WaitListening()) << first->Log();
        ASSERT_TRUE(second->WaitListening()) << second->Log();
        ASSERT_TRUE(alice.Login(first->DirectAddress())) << alice.Error();
        ASSERT_TRUE(bob.Login(second->DirectAddress())) << bob.Error();
    }
    static bool Logged(MSNProgramUnderTest& program, const std::string& line,
                       std::chrono::milliseconds limit = 10s) {
        return WaitFor([&] { return program.Log().find(line) != std::string::npos; }, limit);
    }
    // Stops only the programs that were made, since StartPrograms can end early on a failed
    // assertion; each must exit with 0.
    void TearDown() override {
        for (auto* program : {first.get(), second.get()}) {
            if (program != nullptr) {
                EXPECT_EQ(program->Stop(), 0) << program->Log();
            }
        }
    }

    const std::string a = "alice@example.com";
    const std::string b = "bob@example.com";
    FreshHome home;
    ScriptedSwitchboard sb{12};
    // The notification server takes the switchboard's address, so sb is declared, and built,
    // before it.
    ScriptedNotificationServer ns{12, &sb};
    ScriptedMSNClient alice{a, 12};
    ScriptedMSNClient bob{b, 12};
    std::unique_ptr<MSNProgramUnderTest> first;
    std::unique_ptr<MSNProgramUnderTest> second;
};

TEST_F(MSNNegotiationTrust, RewrittenOfferIsAnAlertInBothPrograms) {
    // Only CryptoRequest payloads get their AsymmetricCipher header rewritten; every other command
    // passes unchanged.
    sb.SetRelayFilter([](const std::string& command) {
        auto message = ReadRelayed(command);
        if (!message || GetHeaderValue(message->payload, "MessageType") != "CryptoRequest")
            return command;
        SetHeaderValue(message->payload, "AsymmetricCipher", "Diffie-Hellman;");
        return RelayedCommand(*message);
    });
    StartPrograms();
    OpenConversation(alice, bob);
    ASSERT_TRUE(alice.SendText("hello"));
    EXPECT_EQ(NextText(bob), "hello");
    // The text still arrives, yet the switchboard must carry only protected traffic.
    ExpectOnlyProtectedTraffic(sb);

    // Each program is checked against its peer's account: the first, alice's, against b.
    for (auto [program, peer] : {std::pair{first.get(), b}, std::pair{second.get(), a}}) {
        SCOPED_TRACE(peer);
        EXPECT_TRUE(Logged(*program, FormatText(kTextNotAuthenticatedKeyKnown, peer.c_str())))
            << program->Log();
        EXPECT_TRUE(
            Logged(*program, "Notice: " + LogLine(FormatText(kTextStateEncrypted, peer.c_str()))))
            << program->Log();
        // The rewritten offer must keep both programs from logging an authenticated state.
        EXPECT_EQ(program->Log().find("Notice: Authenticated"), std::string::npos)
            << program->Log();
    }
}

TEST_F(MSNNegotiationTrust, InjectedErrorIsANoticeBeforeTheTextGoesOutInClear) {
    // Atomic because the filter sets it on the relay's side while the test reads it after the text
    // arrives.
    std::atomic<bool> injected{false};
    sb.SetRelayFilter([&](const std::string& command) {
        const auto message = ReadRelayed(command);
        // Only the first CryptoReply gets an error; later replies and all other commands pass as
        // they are.
        if (injected || !message ||
            GetHeaderValue(message->payload, "MessageType") != "CryptoReply")
            return command;
        injected.store(true);
        const std::string error = "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\n"
                                  "Generic-MessageType: Error\r\nVia: " +
                                  std::string(kViaVersionText) + "\r\n\r\n";
        // The error follows the reply as a second MSG under the same account, so it is relayed
        // right behind it.
        return command + RelayedCommand({message->account, error});
    });
    StartPrograms();
    OpenConversation(alice, bob);
    // The text waits for the negotiation (its time-out, 45 s), then goes out in clear.
    ASSERT_TRUE(alice.SendText("after the failure"));
    // 70 s covers the 45 s negotiation time-out and the delivery after it.
    EXPECT_EQ(NextText(bob, 70s), "after the failure");
    EXPECT_TRUE(injected);

    for (auto [program, peer] : {std::pair{first.get(), b}, std::pair{second.get(), a}}) {
        SCOPED_TRACE(peer);
        // Up to 20 s for the notice to appear, since it may be logged after the text has gone out.
        EXPECT_TRUE(Logged(
            *program, "Notice: " + LogLine(FormatText(kTextCommunicationError, peer.c_str())), 20s))
            << program->Log();
        EXPECT_TRUE(Logged(*program, FormatText(kTextNotAuthenticatedKeyKnown, peer.c_str())))
            << program->Log();
    }
}

} // namespace
} // namespace krel
