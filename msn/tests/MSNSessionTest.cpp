// The MSN conversation session without a network: the control sender's pieces, the parser's
// choice by Content-Type, held client messages, and the once-only handling of participants
// that are not protected.

#include "msn/MSNSession.h"

#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "crypto/NegotiatorKeyring.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiEventHandler.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/DHNegotiator.h"
#include "session/MessageDefragmenter.h"
#include "session/SessionConnection.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using testsupport::ChatPayload;

// Stands in for the relay's writer: every message is serialized and recorded rather than sent,
// server-bound ones with Serialize(true) and client-bound ones with Serialize(false). Each message
// must really be a CMSNMessage because of the static_cast. When failServer is set, SendToServer
// still records the text but returns -1, so a test can see how far a sender got before it stopped.
class FakeWriter : public CSessionMessageWriter {
public:
    int SendToServer(CMessage& message) override {
        toServer.push_back(static_cast<CMSNMessage&>(message).Serialize(true));
        return failServer ? -1 : 0;
    }
    int SendToClient(CMessage& message) override {
        toClient.push_back(static_cast<CMSNMessage&>(message).Serialize(false));
        return 0;
    }
    int SendHeldToServer() override {
        // Records how many server texts existed when the flush was asked for. For example, {3}
        // means one request that came after all three pieces had been written.
        sentAt.push_back(toServer.size());
        return 1;
    }
    std::vector<std::string> toServer;
    std::vector<std::string> toClient;
    // How many texts the server had been given at each request to send what is held.
    std::vector<size_t> sentAt;
    bool failServer = false;
};

// Builds a message from a command line, an optional payload and the direction it travels. The
// caller owns the result, and tests pass it by reference into the session.
std::unique_ptr<CMSNMessage> Line(const std::string& line, bool fromServer,
                                  const std::string& payload = {}) {
    auto m = std::make_unique<CMSNMessage>(12);
    m->SetCommandLine(line);
    m->SetPayload(payload);
    m->SetFromServer(fromServer);
    return m;
}

// Drops the command line and keeps everything after the first CRLF. The wire text is expected to
// start with a CRLF-terminated command line.
std::string Payload(const std::string& wire) {
    return wire.substr(wire.find("\r\n") + 2);
}

class MSNSessionTest : public ::testing::Test {
protected:
    // The session defaults set here are read by every session the test builds. The clock returns
    // the fixture's now, so adding to now moves time forward for the timeouts. Notices receive the
    // notifications. An unanswered drop question gives up after 50 ms. The destructor resets the
    // defaults and the dispatcher so the next test starts from neither.
    MSNSessionTest() {
        MSNSessionDefaults d;
        d.clock = [this] { return now; };
        // The aliasing constructor with an empty owner points at the notices member without owning
        // it, so no session ever deletes it.
        d.notifier = std::shared_ptr<CSessionNotifier>(std::shared_ptr<void>(), &notices);
        d.dropAnswerLimit = std::chrono::milliseconds(50);
        SetMSNSessionDefaults(d);
        // The interface: it counts the drop questions and answers them as the test says.
        ClearShuttingDown();
        SetGuiDispatcher(&dispatcher);
    }
    ~MSNSessionTest() override {
        SetGuiDispatcher(nullptr);
        SetMSNSessionDefaults({});
    }

    // Checks that each question is the drop-crypto-level question with Accept as its timeout
    // answer, then counts it. An empty dropAnswer leaves the question unanswered, so the session's
    // 50 ms limit decides instead.
    struct Answerer : CGuiEventHandler {
        explicit Answerer(MSNSessionTest& t) : test(t) {}
        void OnQuestion(GuiMessage message, const GuiQuestion& question) override {
            EXPECT_EQ(message, GuiMessage::AskDropCryptoLevel);
            EXPECT_EQ(question.prefix, "DropCryptoLvlEvent");
            EXPECT_EQ(question.timeoutAnswer, Answer::Accept);
            ++test.questions;
            if (!test.dropAnswer.empty()) {
                const Answer answer = test.dropAnswer == "Accept" ? Answer::Accept : Answer::Deny;
                EXPECT_TRUE(AnswerQuestion(question, answer));
            }
        }
        MSNSessionTest& test;
    };

    struct Notices : CSessionNotifier {
        // Keeps each notification's kind and text in arrival order, and Count below matches the
        // text exactly.
        void PostNotification(int kind, const std::string& text, uint64_t) override {
            all.emplace_back(kind, text);
        }
        void PostAlert(const std::string& text, const std::string&) override {
            alerts.push_back(text);
        }
        int Count(const std::string& text) const {
            return static_cast<int>(std::count_if(all.begin(), all.end(),
                                                  [&](const auto& n) { return n.second == text; }));
        }
        std::vector<std::pair<int, std::string>> all;
        std::vector<std::string> alerts;
    };

    // The fake clock's starting value. Tests only ever add to it.
    int64_t now = 1'800'000'000;
    Notices notices;
    int questions = 0;
    std::string dropAnswer;
    FakeWriter writer;
    Answerer answerer{*this};
    // Members are initialised in declaration order, so answerer already exists when the dispatcher
    // takes its address.
    CSyncGuiDispatcher dispatcher{&answerer};
};

TEST_F(MSNSessionTest, ControlTextsGoOutInPiecesThatReassemble) {
    CMSNControlSender sender(writer);
    std::string text = "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\nX: ";
    text += std::string(3000, 'q') + "\r\n\r\n";
    // SendRaw reports 1 when every piece was written and the flush requested, and 0 on a failed
    // write.
    EXPECT_EQ(sender.SendRaw(text, 0), 1);
    // The text is about 3050 bytes and each payload, piece headers included, is at most 1600
    // bytes, so it needs three pieces.
    ASSERT_EQ(writer.toServer.size(), 3u);
    CMessageDefragmenter defragmenter;
    std::string whole;
    for (const auto& wire : writer.toServer) {
        const std::string payload = Payload(wire);
        EXPECT_EQ(wire.substr(0, wire.find("\r\n")), "MSG 0 N " + std::to_string(payload.size()));
        EXPECT_LE(payload.size(), 1600u);
        std::string body;
        std::string copy = payload;
        // ProcessChunk works on the copy in place. Only when it reports Completed does the copy
        // hold the reassembled text, which becomes whole.
        if (defragmenter.ProcessChunk(copy, body) == ChunkResult::Completed)
            whole = copy;
    }
    EXPECT_EQ(whole, text);
    // A control text is sent at once, whole: the peer may be waiting for it while this side
    // goes on to slow work of its own.
    EXPECT_EQ(writer.sentAt, std::vector<size_t>{3});

    // A failed write stops at the first piece.
    FakeWriter failing;
    // Because the writer reports -1, the sender returns after the first piece and never asks for a
    // flush.
    failing.failServer = true;
    CMSNControlSender broken(failing);
    EXPECT_EQ(broken.SendRaw(text, 0), 0);
    EXPECT_EQ(failing.toServer.size(), 1u);
    EXPECT_TRUE(failing.sentAt.empty());
}

TEST_F(MSNSessionTest, ReassembledTextReplacesTheWholePayload) {
    auto m = Line("MSG bob bob 10\r\n", true, "A: 1\r\n\r\nlast piece");
    // SetHeaderText replaces the whole payload, the last piece included. GetMessage then splits it
    // at the blank line, keeping the CRLFs in the header.
    m->SetHeaderText("Content-Type: text/plain\r\n\r\nthe whole text");
    std::string header;
    std::string body;
    m->GetMessage(header, body);
    EXPECT_EQ(header, "Content-Type: text/plain\r\n\r\n");
    EXPECT_EQ(body, "the whole text");
}

TEST_F(MSNSessionTest, ClientMessagesWaitForThePendingRequestAndThenGoInOrder) {
    CMSNSession s(writer, "Alice@Example.com");
    // The own identity is stored in lower case, and so are the invited addresses below.
    EXPECT_EQ(s.OwnIdentity(), "alice@example.com");
    auto cal = Line("CAL 2 Bob@Example.com\r\n", false);
    s.OnSwitchboardMessage(*cal, false);
    ASSERT_EQ(s.InvitedContacts(), std::vector<std::string>{"bob@example.com"});
    auto joi = Line("JOI bob@example.com Bob\r\n", true);
    // Once the invited contact joins, it leaves the invited list and the key request goes to the
    // server as the only text written so far.
    s.OnSwitchboardMessage(*joi, true);
    EXPECT_TRUE(s.InvitedContacts().empty());
    ASSERT_EQ(writer.toServer.size(), 1u);
    EXPECT_EQ(GetHeaderValue(Payload(writer.toServer[0]), "MessageType"), "CryptoRequest");

    for (const char* text : {"one", "two"}) {
        auto m = Line("MSG 3 A 0\r\n", false, ChatPayload(text));
        // Swallow means the session keeps the message itself. Nothing reaches the writer while the
        // request is pending.
        EXPECT_EQ(s.ProcessMessage(*m, false), RelayVerdict::Swallow);
    }
    // Typing notices wait with them, in their place.
    auto typing = Line("MSG 4 U 0\r\n", false,
                       "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\n\r\n\r\n");
    EXPECT_EQ(s.ProcessMessage(*typing, false), RelayVerdict::Swallow);
    EXPECT_EQ(s.HeldMessageCount(), 3u);
    // Twelve clock units after the request the held messages still wait. One more unit makes the
    // next step send all three, in the order they came, with each keeping its own command line
    // ("MSG 3 A").
    now += 12;
    s.FlushStep();
    EXPECT_EQ(writer.toServer.size(), 1u);
    now += 1;
    s.FlushStep();
    ASSERT_EQ(writer.toServer.size(), 4u);
    EXPECT_EQ(testsupport::PayloadBody(Payload(writer.toServer[1])), "one");
    EXPECT_EQ(writer.toServer[1].substr(0, 8), "MSG 3 A ");
    EXPECT_EQ(testsupport::PayloadBody(Payload(writer.toServer[2])), "two");
    EXPECT_EQ(GetHeaderValue(Payload(writer.toServer[3]), "Content-Type"), "text/x-msmsgscontrol");
    EXPECT_EQ(s.HeldMessageCount(), 0u);

    // Afterwards messages pass at once, forwarded by the relay itself.
    auto later = Line("MSG 5 N 0\r\n", false, ChatPayload("three"));
    // Forward leaves the sending to the relay, which is why toServer stays at four.
    EXPECT_EQ(s.ProcessMessage(*later, false), RelayVerdict::Forward);
    EXPECT_EQ(testsupport::PayloadBody(later->GetPayload()), "three");
    EXPECT_EQ(writer.toServer.size(), 4u);
}

// With the program's cipher list and negotiator registry set up, a conversation uses them
// (the stored cipher order included) instead of lists of its own.
TEST_F(MSNSessionTest, ConversationsUseTheProgramsCipherListAndNegotiatorRegistry) {
    SymmetricCipherList ciphers;
    // The stored order gives AES-128 a value and Twofish-128 place 1. The offer below must start
    // with Twofish-128 and leave AES-128 out.
    ciphers.ApplyStoredOrder([](std::string_view name) -> std::optional<int> {
        if (name == "AES-128")
            return ~0; // disabled, first place
        if (name == "Twofish-128")
            return 1;
        return std::nullopt;
    });
    AsymmetricNegotiatorList negotiators;
    RegisterDHNegotiator(negotiators);
    SetSymmetricCipherList(&ciphers);
    SetAsymmetricNegotiatorList(&negotiators);
    // The guard withdraws the global pointers even when an ASSERT returns early. It is declared
    // last, so it is destroyed before the local lists it points to.
    struct Withdraw {
        ~Withdraw() {
            SetSymmetricCipherList(nullptr);
            SetAsymmetricNegotiatorList(nullptr);
        }
    } withdraw;
    CMSNSession s(writer, "alice@example.com");
    EXPECT_EQ(s.Services().ciphers, &ciphers);
    EXPECT_EQ(s.Services().negotiators, &negotiators);
    s.OnSwitchboardMessage(*Line("CAL 2 bob@example.com\r\n", false), false);
    s.OnSwitchboardMessage(*Line("JOI bob@example.com Bob\r\n", true), true);
    ASSERT_EQ(writer.toServer.size(), 1u);
    // The offer is the list's name list verbatim, with names separated by "; ".
    const std::string offer = GetHeaderValue(Payload(writer.toServer[0]), "SymmetricCipher");
    EXPECT_EQ(offer, ciphers.GetNameList());
    EXPECT_EQ(offer.rfind("Twofish-128; ", 0), 0u) << offer;
    EXPECT_EQ(offer.find("AES-128"), std::string::npos) << offer;
}

TEST_F(MSNSessionTest, AContactThatJoinsUninvitedGetsNoRequestFromThisSide) {
    CMSNSession s(writer, "alice@example.com");
    auto iro = Line("IRO 1 1 1 bob@example.com Bob\r\n", true);
    // Bob is already present (IRO), and Carol joins without an invitation from this side. Neither
    // case sends a key request or starts the conversation.
    s.OnSwitchboardMessage(*iro, true);
    auto joi = Line("JOI carol@example.com Carol\r\n", true);
    s.OnSwitchboardMessage(*joi, true);
    EXPECT_TRUE(writer.toServer.empty());
    // Both participants are counted, and the BYE below removes Carol again.
    EXPECT_EQ(s.GetUserCount(), 2);
    EXPECT_FALSE(s.ConversationStarted());
    auto bye = Line("BYE carol@example.com\r\n", true);
    s.OnSwitchboardMessage(*bye, true);
    EXPECT_EQ(s.GetUserCount(), 1);
}

// An encrypted group conversation with one participant that never showed the program.
void MakeEncryptedGroup(CMSNSession& s) {
    // Bob and Carol are both present. The key is installed and made current under number 0x77, the
    // level is set to 2, and only Bob gets a peer state and a Via. Carol therefore counts as never
    // having shown the program. Calling this on two sessions gives them the same AES-128 key,
    // which is how one session can read what the other encrypted.
    for (const char* line :
         {"IRO 1 1 2 bob@example.com Bob\r\n", "IRO 1 2 2 carol@example.com C\r\n"}) {
        auto m = Line(line, true);
        s.OnSwitchboardMessage(*m, true);
    }
    SymmetricCipherList ciphers;
    const uint8_t key[16] = {1, 2, 3};
    BlockTransformationStorage storage;
    storage.negotiatorId = 100;
    storage.level = 2;
    storage.cipherId = kCipherAes128;
    storage.encryptor = ciphers.CreateCipher(kCipherAes128, true, key, sizeof key);
    storage.decryptor = ciphers.CreateCipher(kCipherAes128, false, key, sizeof key);
    // The session takes ownership of the storage and its two cipher objects.
    s.InstallKey(0x77, std::move(storage));
    s.SetCurrentKeyNumber(0x77);
    s.OnGUIUpdate({kEventSessionLevel, 2, "", nullptr});
    s.SetCurrentPeer("bob@example.com");
    s.SetPeerVia("Krel Lite-MSN 2.2.2.5");
    s.SetUserState("bob@example.com", 2);
}

// Counts the server texts whose MessageType is CryptoDrop. The auth argument is ignored.
int CountDrops(const FakeWriter& w, const char* auth) {
    (void)auth;
    int n = 0;
    for (const auto& wire : w.toServer)
        n += GetHeaderValue(Payload(wire), "MessageType") == "CryptoDrop" ? 1 : 0;
    return n;
}

TEST_F(MSNSessionTest, UnprotectedParticipantIsHandledOnceWhateverTheNumberOfSteps) {
    CMSNSession s(writer, "alice@example.com");
    MakeEncryptedGroup(s);
    s.FlushStep();
    // Right after the setup Carol is not yet overdue. Adding 14 passes the 12-unit wait, and the
    // hundred steps show that she is handled exactly once.
    EXPECT_EQ(CountDrops(writer, nullptr), 0); // not yet overdue
    now += 14;
    for (int i = 0; i < 100; ++i)
        s.FlushStep();
    // The drop is refused without asking (prompting is off), once; one notice for carol only.
    EXPECT_EQ(CountDrops(writer, nullptr), 1);
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(notices.Count(FormatText(kTextPeerWithoutProgram, "carol@example.com")), 1);
    EXPECT_EQ(notices.Count(FormatText(kTextPeerWithoutProgram, "bob@example.com")), 0);
    EXPECT_EQ(s.Level(), 2);
}

// A contact who turns out not to run the program is not authenticated either: when the keyring
// holds their key and this side could have authenticated, the user is warned, once.
TEST_F(MSNSessionTest, AContactWithoutTheProgramWhoseKeyIsKnownIsAnAlert) {
    // The lookup claims a stored key only for Bob under MSN. The generic negotiator's probe
    // reports it usable while its factory builds nothing, so this side counts as able to
    // authenticate without any real negotiation.
    struct Keys : CPeerKeyLookup {
        bool HoldsPeerKey(std::string_view contact, std::string_view service) override {
            return contact == "bob@example.com" && service == "MSN";
        }
    } keys;
    // This side has an own key: an authenticated negotiator is usable.
    AsymmetricNegotiatorList negotiators;
    auto* generic =
        static_cast<HookedNegotiatorEntry*>(negotiators.FindEntryById(kNegotiatorGeneric));
    generic->SetFactory([](const std::string&, int, const NegotiatorParams&) { return nullptr; });
    generic->SetUsableProbe([](const std::string&, const std::string&) { return true; });
    // Copies the fixture's defaults (clock, notifier, limit) so that only the negotiators and the
    // key lookup change.
    MSNSessionDefaults d = GetMSNSessionDefaults();
    d.negotiators = &negotiators;
    d.peerKeys = &keys;
    SetMSNSessionDefaults(d);

    CMSNSession s(writer, "alice@example.com");
    // No key and no peer state are set here, so both Bob and Carol become overdue. Only Bob has a
    // known key, so only he raises the alert.
    for (const char* line :
         {"IRO 1 1 2 bob@example.com Bob\r\n", "IRO 1 2 2 carol@example.com C\r\n"}) {
        auto m = Line(line, true);
        s.OnSwitchboardMessage(*m, true);
    }
    now += 14;
    for (int i = 0; i < 3; ++i)
        s.FlushStep();
    EXPECT_EQ(notices.Count(FormatText(kTextPeerWithoutProgram, "bob@example.com")), 1);
    EXPECT_EQ(notices.alerts, std::vector<std::string>{
                                  FormatText(kTextNotAuthenticatedKeyKnown, "bob@example.com")});
}

TEST_F(MSNSessionTest, DropQuestionAnswersDecideOnceAndAnUnansweredQuestionLetsTheDropGo) {
    testsupport::FreshHome home;
    CConfigManager settings;
    SetConfigManager(&settings);
    // With prompting on, each session asks the question exactly once.
    SetIntSetting(PromptWhenUnencryptedUserInConf, 1);
    struct Case {
        std::string answer;
        bool keepsEncryption;
    };
    // Accept keeps the encryption, so no drop is under way. A refusal lets the drop go, and so
    // does a question left unanswered until the 50 ms limit. Each case gets its own writer and
    // session, and the question count is reset.
    for (const Case& c : {Case{"Accept", true}, Case{"Deny", false}, Case{"", false}}) {
        FakeWriter w;
        dropAnswer = c.answer;
        questions = 0;
        CMSNSession s(w, "alice@example.com");
        MakeEncryptedGroup(s);
        now += 14;
        for (int i = 0; i < 20; ++i)
            s.FlushStep();
        EXPECT_EQ(questions, 1) << c.answer;
        ASSERT_EQ(CountDrops(w, nullptr), 1) << c.answer;
        EXPECT_EQ(s.DropUnderWay(), !c.keepsEncryption) << c.answer;
    }
    ClearConfigManager();
}

TEST_F(MSNSessionTest, WithoutAUserInterfaceTheDropQuestionKeepsEncryptionAtOnce) {
    // Without defaults and without a dispatcher there is nobody to ask. The session keeps the
    // encryption and returns true at once, without waiting out a timeout.
    SetMSNSessionDefaults({});
    SetGuiDispatcher(nullptr);
    CMSNSession s(writer, "alice@example.com");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.AskDropCryptoLevel());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(MSNSessionTest, ParserLeavesTypingAndP2PAloneAndEncryptsTexts) {
    CMSNSession s(writer, "alice@example.com");
    MakeEncryptedGroup(s);
    auto typing = Line(
        "MSG 4 U 0\r\n", false,
        "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\nTypingUser: a\r\n\r\n\r\n");
    const std::string before = typing->GetPayload();
    // Typing notices and P2P data come back unchanged and are forwarded as they are. Only text
    // messages are encrypted.
    EXPECT_EQ(s.MSNParser().HandleOutgoing(*typing), RelayVerdict::Forward);
    EXPECT_EQ(typing->GetPayload(), before);
    auto p2p = Line("MSG 5 D 0\r\n", false,
                    "MIME-Version: 1.0\r\nContent-Type: application/x-msnmsgrp2p\r\n\r\nbinary");
    EXPECT_EQ(s.MSNParser().HandleOutgoing(*p2p), RelayVerdict::Forward);
    EXPECT_EQ(testsupport::PayloadBody(p2p->GetPayload()), "binary");

    auto text = Line("MSG 6 N 0\r\n", false, ChatPayload("geheim ✓"));
    EXPECT_EQ(s.MSNParser().HandleOutgoing(*text), RelayVerdict::Forward);
    // The key number travels in hexadecimal: 0x77 becomes "77".
    EXPECT_EQ(GetHeaderValue(text->GetPayload(), "KeyNum"), "77");
    EXPECT_EQ(text->GetPayload().find("geheim"), std::string::npos);
    // Bob's end of the same key reads it.
    FakeWriter bobsWriter;
    CMSNSession bobs(bobsWriter, "bob@example.com");
    MakeEncryptedGroup(bobs);
    auto incoming = Line("MSG alice@example.com Alice 0\r\n", true, text->GetPayload());
    bobs.SetCurrentPeer("alice@example.com");
    EXPECT_EQ(bobs.MSNParser().HandleIncoming(*incoming), RelayVerdict::Forward);
    EXPECT_EQ(testsupport::PayloadBody(incoming->GetPayload()), "geheim ✓");
    // Sent back to alice as bob's, it is her own: she is shown only the notice.
    auto reflected = Line("MSG bob@example.com Bob 0\r\n", true, text->GetPayload());
    s.SetCurrentPeer("bob@example.com");
    // Text encrypted under this side's own key that comes back under Bob's name is replaced by the
    // not-valid notice, so Alice never sees it as a message from Bob.
    EXPECT_EQ(s.MSNParser().HandleIncoming(*reflected), RelayVerdict::Forward);
    EXPECT_EQ(testsupport::PayloadBody(reflected->GetPayload()), Text(kTextMessageNotValid));
}

TEST_F(MSNSessionTest, AnEncryptedTextTooLongForTwentyPiecesIsBlockedAndTheClientTold) {
    CMSNSession s(writer, "alice@example.com");
    MakeEncryptedGroup(s);
    // About 40 000 characters once encrypted: more than twenty pieces of 1400.
    auto text = Line("MSG 8 N 0\r\n", false, ChatPayload(std::string(30000, 'z')));
    // The message is refused whole. Nothing goes to the server, and the client gets a single
    // message with the blocked notice.
    EXPECT_EQ(s.ProcessMessage(*text, false), RelayVerdict::Swallow);
    EXPECT_TRUE(writer.toServer.empty()); // nothing in clear, nothing cut short
    ASSERT_EQ(writer.toClient.size(), 1u);
    EXPECT_NE(writer.toClient[0].find(Text(kTextMessageBlocked)), std::string::npos);
}

TEST_F(MSNSessionTest, IncomingTextsAreColouredByTheirSecurityState) {
    testsupport::FreshHome home;
    CConfigManager settings;
    SetConfigManager(&settings);
    // With the multi-colour setting off, each text is coloured by its security state. The level-2
    // colour is expected for a decrypted text.
    SetIntSetting(MessageMultiColor, 0);
    CMSNSession s(writer, "alice@example.com");
    MakeEncryptedGroup(s);
    // Bob writes under the conversation's key.
    FakeWriter bobsWriter;
    CMSNSession bobs(bobsWriter, "bob@example.com");
    MakeEncryptedGroup(bobs);
    auto text = Line("MSG 6 N 0\r\n", false, ChatPayload("bunt"));
    EXPECT_EQ(bobs.MSNParser().HandleOutgoing(*text), RelayVerdict::Forward);
    auto incoming = Line("MSG bob@example.com Bob 0\r\n", true, text->GetPayload());
    s.SetCurrentPeer("bob@example.com");
    EXPECT_EQ(s.MSNParser().HandleIncoming(*incoming), RelayVerdict::Forward);
    // The buffer holds six zero-padded hexadecimal digits plus the terminator, matching the CO
    // field of the format header.
    char colour[16];
    std::snprintf(colour, sizeof colour, "%.6x", GetMessageColor(2));
    EXPECT_EQ(GetHeaderValue(incoming->GetPayload(), "X-MMS-IM-Format"),
              std::string("FN=MS%20Shell%20Dlg;EF=;CO=") + colour + ";CS=0;PF=22");

    // In clear (no key number): the colour of unencrypted texts.
    auto plain = Line("MSG bob@example.com Bob 0\r\n", true, ChatPayload("grau"));
    // A text without a key number takes the colour of unencrypted texts. The setting is changed
    // just before it is parsed.
    SetIntSetting(MessageColor, 1);
    EXPECT_EQ(s.MSNParser().HandleIncoming(*plain), RelayVerdict::Forward);
    std::snprintf(colour, sizeof colour, "%.6x", GetMessageColor(1));
    EXPECT_NE(
        GetHeaderValue(plain->GetPayload(), "X-MMS-IM-Format").find(std::string("CO=") + colour),
        std::string::npos);
    ClearConfigManager();
}

} // namespace
} // namespace krel
