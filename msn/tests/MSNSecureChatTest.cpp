// Two (and three) proxies between scripted MSN clients and the scripted servers: the
// conversation is negotiated and encrypted end to end, clients without the system stay in
// clear, and the client's messages wait while a request is pending.

#include "MSNProgram.h"
#include "SecureChatTestSupport.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>

namespace krel {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class MSNSecureChat : public ::testing::Test {
protected:
    // Calls the callee into a new conversation of the caller.
    void Open(ScriptedMSNClient& caller, ScriptedMSNClient& callee) {
        OpenConversation(caller, callee);
    }

    FreshHome home;
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{12, &sb};
};

// Nothing else reached either client: a last text each way is the next chat message its
// receiver reads, with none of the system's own messages before it.
void ExpectNothingElseReachedEither(ScriptedMSNClient& a, ScriptedMSNClient& b) {
    int own = 0;
    ASSERT_TRUE(a.SendText("last from " + a.Account()));
    const auto toB = NextChat(b, &own);
    ASSERT_TRUE(toB.has_value());
    EXPECT_EQ(toB->body, "last from " + a.Account());
    ASSERT_TRUE(b.SendText("last from " + b.Account()));
    const auto toA = NextChat(a, &own);
    ASSERT_TRUE(toA.has_value());
    EXPECT_EQ(toA->body, "last from " + b.Account());
    EXPECT_EQ(own, 0);
}

std::string LongText() {
    std::string text;
    for (int i = 0; text.size() < 5000; ++i)
        text += "Zeile " + std::to_string(i) + ": Grüße aus Köln — ✓ ";
    return text;
}

TEST_F(MSNSecureChat, TwoProxiesCarryEveryTextEncryptedAndInOrder) {
    SecureProxies proxies(ns.Address(), 2);
    proxies.Start();
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxies.DirectAddress(0))) << alice.Error();
    ASSERT_TRUE(bob.Login(proxies.DirectAddress(1))) << bob.Error();
    Open(alice, bob);

    // Typed at once: the request is still pending, so these wait and then go in order.
    ASSERT_TRUE(alice.SendText("first"));
    ASSERT_TRUE(alice.SendText("second"));
    ASSERT_TRUE(alice.SendText("third"));
    EXPECT_EQ(NextText(bob), "first");
    EXPECT_EQ(NextText(bob), "second");
    EXPECT_EQ(NextText(bob), "third");

    const std::string utf8 = "Grüße, ça va? Привет ✓ 日本語";
    const std::string longText = LongText();
    ASSERT_TRUE(bob.SendText(utf8));
    ASSERT_TRUE(bob.SendText(longText));
    EXPECT_EQ(NextText(alice), utf8);
    const std::string gotLong = NextText(alice);
    EXPECT_TRUE(gotLong == longText) << gotLong.size() << " bytes: " << gotLong.substr(0, 200);
    ASSERT_TRUE(alice.SendText(longText + "!"));
    const std::string gotLong2 = NextText(bob);
    EXPECT_TRUE(gotLong2 == longText + "!")
        << gotLong2.size() << " bytes: " << gotLong2.substr(0, 200);

    int encrypted = 0;
    ExpectOnlyProtectedTraffic(sb, &encrypted);
    EXPECT_GE(encrypted, 6);
    // The negotiation confirmed its key: level 2 on both sides.
    int confirmations = 0;
    int pieces = 0;
    for (const auto& c : sb.Received()) {
        if (GetHeaderValue(c.payload, "DH-MessageType") == "State")
            ++confirmations;
        if (c.payload.find("Chunk") != std::string::npos ||
            GetHeaderValue(c.payload, "Content-Type") == "text/x-velmar")
            ++pieces;
    }
    EXPECT_EQ(confirmations, 2);
    EXPECT_EQ(proxies.notices->Count(FormatText(kTextStateEncrypted, "bob@example.com") +
                                     "\n(Diffie-Hellman / AES-128 bits)") +
                  proxies.notices->Count(FormatText(kTextStateEncrypted, "bob@example.com")),
              1);
    EXPECT_EQ(proxies.notices->Count(FormatText(kTextStateEncrypted, "alice@example.com") +
                                     "\n(Diffie-Hellman / AES-128 bits)") +
                  proxies.notices->Count(FormatText(kTextStateEncrypted, "alice@example.com")),
              1);
    ExpectNothingElseReachedEither(alice, bob);
}

TEST_F(MSNSecureChat, TwoProgramProcessesWithTheirOwnHomesChatEncrypted) {
    MSNProgramUnderTest first(ns.Address());
    MSNProgramUnderTest second(ns.Address());
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    ASSERT_TRUE(second.WaitListening()) << second.Log();
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12, {MSNRoute::Socks4, second.SocksAddress()});
    ASSERT_TRUE(alice.Login(first.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();
    Open(alice, bob);

    const std::string utf8 = "Schöne Grüße ✓ — 你好";
    const std::string longText = LongText();
    ASSERT_TRUE(alice.SendText(utf8));
    ASSERT_TRUE(alice.SendText(longText));
    EXPECT_EQ(NextText(bob), utf8);
    const std::string got = NextText(bob);
    EXPECT_TRUE(got == longText) << got.size();
    ASSERT_TRUE(bob.SendText("zurück ✓"));
    EXPECT_EQ(NextText(alice), "zurück ✓");
    int encrypted = 0;
    ExpectOnlyProtectedTraffic(sb, &encrypted);
    EXPECT_GE(encrypted, 3);
    ExpectNothingElseReachedEither(alice, bob);
    EXPECT_EQ(first.Stop(), 0) << first.Log();
    EXPECT_EQ(second.Stop(), 0) << second.Log();
}

// A hostile switchboard delivers each of Alice's encrypted texts twice: Bob's program shows it
// once, then the notice in place of the copy.
TEST_F(MSNSecureChat, TwoProgramProcessesShowATextDeliveredTwiceOnlyOnce) {
    MSNProgramUnderTest first(ns.Address());
    MSNProgramUnderTest second(ns.Address());
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    ASSERT_TRUE(second.WaitListening()) << second.Log();
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(first.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(second.DirectAddress())) << bob.Error();
    Open(alice, bob);
    ASSERT_TRUE(alice.SendText("the key first"));
    ASSERT_EQ(NextText(bob), "the key first");

    sb.SetRelayFilter([](const std::string& command) {
        const std::string payload = command.substr(command.find("\r\n") + 2);
        return GetHeaderValue(payload, "KeyNum").empty() ? command : command + command;
    });
    ASSERT_TRUE(alice.SendText("only once, please"));
    EXPECT_EQ(NextText(bob), "only once, please");
    EXPECT_EQ(NextText(bob), Text(kTextMessageNotValid));
    sb.SetRelayFilter({});
    ExpectNothingElseReachedEither(alice, bob);
}

// The program without its desktop interface writes the conversations' notices to standard
// error and to its log file: here the fall-back to clear text when the peer answers the key
// request with a cipher the program does not have.
TEST_F(MSNSecureChat, TheProgramLogsAConversationsFallBackNotice) {
    MSNProgramUnderTest program(ns.Address());
    ASSERT_TRUE(program.WaitListening()) << program.Log();
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(program.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();
    Open(alice, bob);
    // Bob's side answers the request as a peer proxy would, naming an unknown cipher.
    auto request = bob.ReceiveText();
    ASSERT_TRUE(request.has_value());
    const std::string reply =
        "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\n"
        "Rcpt: alice@example.com\r\nMessageType: CryptoReply\r\n"
        "AsymmetricCipher: Diffie-Hellman;\r\nSymmetricCipher: Lucifer-48;\r\n"
        "Via: Krel Lite-MSN 2.2.2.5\r\n\r\n";
    ASSERT_TRUE(
        bob.Switchboard().SendAll("MSG 9 N " + std::to_string(reply.size()) + "\r\n" + reply));

    // Notices wait for the conversation's first text (smart balloons).
    ASSERT_TRUE(alice.SendText("in clear, then"));
    EXPECT_EQ(NextText(bob), "in clear, then");
    const std::string notice = "Notice: Unencrypted: bob@example.com (cipher not available)";
    EXPECT_TRUE(WaitFor([&] { return program.Log().find(notice) != std::string::npos; }))
        << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    // The log file holds the same lines.
    std::ifstream file(program.Home() + "/logs/KrelLite-MSN.log");
    const std::string logged{std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>()};
    EXPECT_NE(logged.find(notice), std::string::npos) << logged;
    EXPECT_NE(logged.find("Stopped."), std::string::npos) << logged;
}

TEST_F(MSNSecureChat, PeerWithoutTheSystemStaysInClearAfterTheTimeOut) {
    SecureProxies proxies(ns.Address(), 1);
    proxies.Start();
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxies.DirectAddress(0))) << alice.Error();
    ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();
    Open(alice, bob);

    ASSERT_TRUE(alice.SendText("one"));
    ASSERT_TRUE(alice.SendText("two"));
    // Held while the request waits for an answer that never comes.
    int own = 0;
    EXPECT_FALSE(NextChat(bob, &own, 400ms).has_value());
    EXPECT_EQ(own, 1); // the request itself, which a client without the system ignores
    proxies.Advance(11);
    EXPECT_FALSE(NextChat(bob, &own, 300ms).has_value());
    proxies.Advance(2); // past the 12 seconds
    EXPECT_EQ(NextText(bob), "one");
    EXPECT_EQ(NextText(bob), "two");
    ASSERT_TRUE(bob.SendText("plain reply"));
    EXPECT_EQ(NextText(alice), "plain reply");

    // "no Krel remotely", once, however many steps pass: texts relayed both ways after the
    // notice make alice's proxy step on; nothing else reaches alice in between.
    proxies.Advance(5);
    ASSERT_TRUE(WaitFor([&] {
        return proxies.notices->Count(FormatText(kTextPeerWithoutProgram, "bob@example.com")) == 1;
    }));
    for (const std::string text : {"later 1", "later 2", "later 3"}) {
        ASSERT_TRUE(bob.SendText(text));
        EXPECT_EQ(NextText(alice), text);
        ASSERT_TRUE(alice.SendText(text + "!"));
        EXPECT_EQ(NextText(bob), text + "!");
    }
    EXPECT_EQ(proxies.notices->Count(FormatText(kTextPeerWithoutProgram, "bob@example.com")), 1);
}

TEST_F(MSNSecureChat, DiscardSettingBlocksClearTextBothWaysWithOneNoticeEach) {
    SecureProxies proxies(ns.Address(), 1);
    SetIntSetting(DiscardUnencryptedMessages, 1);
    proxies.Start();
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxies.DirectAddress(0))) << alice.Error();
    ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();
    Open(alice, bob);

    ASSERT_TRUE(alice.SendText("secret"));
    proxies.Advance(13);
    // Bob is told once that alice refuses clear text; alice's client is told once that her
    // messages are not sent; "secret" never leaves.
    auto toBob = NextChat(bob);
    ASSERT_TRUE(toBob.has_value());
    EXPECT_EQ(toBob->body, Text(kTextRefusingUnsecured));
    auto toAlice = NextChat(alice);
    ASSERT_TRUE(toAlice.has_value());
    EXPECT_EQ(toAlice->body, Text(kTextMessagesBlocked));
    EXPECT_EQ(toAlice->from, "bob@example.com");
    ASSERT_TRUE(bob.SendText("hello?"));
    ASSERT_TRUE(alice.SendText("again"));
    int own = 0;
    EXPECT_FALSE(NextChat(alice, &own, 400ms).has_value());
    EXPECT_FALSE(NextChat(bob, &own, 200ms).has_value());
    for (const auto& c : sb.Received())
        EXPECT_EQ(c.payload.find("secret"), std::string::npos);
}

TEST_F(MSNSecureChat, ThirdParticipantReceivesTheGroupKeyAndReadsTheFollowingTexts) {
    SecureProxies proxies(ns.Address(), 3);
    proxies.Start();
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ScriptedMSNClient carol("carol@example.com", 12);
    ASSERT_TRUE(alice.Login(proxies.DirectAddress(0))) << alice.Error();
    ASSERT_TRUE(bob.Login(proxies.DirectAddress(1))) << bob.Error();
    ASSERT_TRUE(carol.Login(proxies.DirectAddress(2))) << carol.Error();
    Open(alice, bob);
    ASSERT_TRUE(alice.SendText("just us"));
    EXPECT_EQ(NextText(bob), "just us");

    auto answered = std::async(std::launch::async, [&] { return carol.Answer(); });
    ASSERT_TRUE(alice.Switchboard().SendAll("CAL 50 carol@example.com\r\n"));
    ASSERT_TRUE(answered.get()) << carol.Error();
    ASSERT_TRUE(alice.WaitJoin()) << alice.Error();

    // Held until carol has the group key.
    ASSERT_TRUE(alice.SendText("welcome, carol"));
    EXPECT_EQ(NextText(carol), "welcome, carol");
    EXPECT_EQ(NextText(bob), "welcome, carol");
    ASSERT_TRUE(bob.SendText("hi carol ✓"));
    EXPECT_EQ(NextText(carol), "hi carol ✓");
    EXPECT_EQ(NextText(alice), "hi carol ✓");
    ASSERT_TRUE(carol.SendText("hello both"));
    EXPECT_EQ(NextText(alice), "hello both");
    EXPECT_EQ(NextText(bob), "hello both");
    ExpectOnlyProtectedTraffic(sb);
    int sessionKeys = 0;
    for (const auto& c : sb.Received())
        if (GetHeaderValue(c.payload, "DH-MessageType") == "SessionKey")
            ++sessionKeys;
    EXPECT_GE(sessionKeys, 1);
}

TEST_F(MSNSecureChat, NewcomerWithoutTheSystemIsWarnedAboutAndCannotReadTheGroup) {
    SecureProxies proxies(ns.Address(), 2);
    proxies.Start();
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ScriptedMSNClient carol("carol@example.com", 12);
    ASSERT_TRUE(alice.Login(proxies.DirectAddress(0))) << alice.Error();
    ASSERT_TRUE(bob.Login(proxies.DirectAddress(1))) << bob.Error();
    ASSERT_TRUE(carol.Login(ns.Address())) << carol.Error();
    Open(alice, bob);
    ASSERT_TRUE(alice.SendText("just us"));
    EXPECT_EQ(NextText(bob), "just us");

    auto answered = std::async(std::launch::async, [&] { return carol.Answer(); });
    ASSERT_TRUE(alice.Switchboard().SendAll("CAL 50 carol@example.com\r\n"));
    ASSERT_TRUE(answered.get()) << carol.Error();
    ASSERT_TRUE(alice.WaitJoin()) << alice.Error();

    // Held while carol is offered the key, then sent encrypted after the wait: bob reads it,
    // carol cannot.
    ASSERT_TRUE(alice.SendText("welcome"));
    int own = 0;
    EXPECT_FALSE(NextChat(bob, &own, 300ms).has_value());
    proxies.Advance(13);
    EXPECT_EQ(NextText(bob), "welcome");
    auto toCarol = NextChat(carol);
    ASSERT_TRUE(toCarol.has_value());
    EXPECT_EQ(toCarol->body.find("welcome"), std::string::npos);

    // Her clear texts reach both with the warning that she cannot read theirs.
    ASSERT_TRUE(carol.SendText("hi?"));
    EXPECT_EQ(NextText(alice), FormatText(kTextRecipientWithoutProgram, "hi?"));
    EXPECT_EQ(NextText(bob), FormatText(kTextRecipientWithoutProgram, "hi?"));

    // Once overdue she is reported once per proxy, and the drop of encryption is refused (the
    // question's own answer keeps it).
    proxies.Advance(14);
    const auto drops = [&] {
        int count = 0;
        for (const auto& c : sb.Received())
            count += GetHeaderValue(c.payload, "MessageType") == "CryptoDrop" ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(WaitFor([&] {
        return proxies.notices->Count(FormatText(kTextPeerWithoutProgram, "carol@example.com")) ==
                   2 &&
               drops() >= 2;
    }));
    // Texts relayed both ways make both proxies step on: still two notices, two drops.
    ASSERT_TRUE(bob.SendText("still private"));
    EXPECT_EQ(NextText(alice), "still private");
    ASSERT_TRUE(alice.SendText("indeed"));
    EXPECT_EQ(NextText(bob), "indeed");
    EXPECT_EQ(proxies.notices->Count(FormatText(kTextPeerWithoutProgram, "carol@example.com")), 2);
    EXPECT_EQ(drops(), 2);
}

TEST_F(MSNSecureChat, ContactNamesCarryTheSecurityPrefixTheSettingAsksFor) {
    SecureProxies proxies(ns.Address(), 2);
    SetIntSetting(NamePrefix, 2);
    proxies.Start();
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxies.DirectAddress(0))) << alice.Error();
    ASSERT_TRUE(bob.Login(proxies.DirectAddress(1))) << bob.Error();
    ASSERT_TRUE(ns.PushTo("alice@example.com", "NLN NLN bob@example.com Bob 0\r\n"));
    auto presence = alice.ExpectNs("NLN");
    ASSERT_TRUE(presence.has_value());
    EXPECT_EQ(presence->Field(3), "Bob");

    Open(alice, bob);
    ASSERT_TRUE(alice.SendText("hello"));
    EXPECT_EQ(NextText(bob), "hello");
    ASSERT_TRUE(bob.SendText("hello back"));
    EXPECT_EQ(NextText(alice), "hello back");
    // Bob's presence is sent again with the prefix of an encrypted contact (and the display
    // name the switchboard last gave).
    auto refreshed = alice.ExpectNs("NLN");
    ASSERT_TRUE(refreshed.has_value()) << alice.Error();
    EXPECT_EQ(refreshed->Field(2), "bob@example.com");
    EXPECT_EQ(refreshed->Field(3), "[E]%20bob@example.com");
}

} // namespace
} // namespace krel
