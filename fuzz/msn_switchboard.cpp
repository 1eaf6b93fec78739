// An MSN switchboard conversation between two users who both run the proxy, fed with client
// and server bytes: each end relays as its switchboard connection does (framing, the
// conversation's participants, reassembly of split messages, the in-band protocol chosen by
// Content-Type, held client messages, long texts sent in pieces, display names and referrals
// rewritten), and a switchboard between the ends carries what one end sends to the other, as
// "MSG" from its sender. The input writes the clients' commands (log-in, invitations, texts of
// any length, typing notices, P2P and invitation messages, leaving), the server's (participants
// joining, in the room, leaving; messages of others) and raw bytes on either side, lets time
// pass and has the switchboard carry or drop.
//
// What must hold: no crash; every message an end writes, toward its client or its server, reads
// back as exactly one message with the same bytes, within the payload cap; and while the input
// only scripted the conversation (no raw bytes, nothing dropped or injected), a text that one
// user writes once both ends agreed a key reaches the other user as written.

#include "crypto/SymmetricCipherList.h"
#include "fuzz/FeedTransport.h"
#include "fuzz/FuzzGoal.h"
#include "fuzz/MSNReadBack.h"
#include "fuzz/TempFolder.h"
#include "fuzz/UserText.h"
#include "msn/MSNMessage.h"
#include "msn/MSNParser.h"
#include "msn/MSNSession.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/DHNegotiator.h"
#include "session/MessageDefragmenter.h"
#include "session/NickConverter.h"
#include "session/SessionConnection.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fuzzer/FuzzedDataProvider.h>
#include <iterator>
#include <memory>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

using namespace krel;
using fuzz::CFeedTransport;
using fuzz::CFuzzGoal;

CFuzzGoal g_toServer("a message of the conversation written toward the server, read back as one");
CFuzzGoal g_toClient("a message of the conversation written toward the client, read back as one");
CFuzzGoal g_pieces("a long text sent in pieces and put together by the other end");
CFuzzGoal g_read("a text read by the other user as written, under the agreed key");
CFuzzGoal g_held("a client's message held until the conversation's key was agreed");

void Check(bool condition) {
    if (!condition)
        std::abort();
}

const std::string kAccounts[2] = {"alice@example.com", "bob@example.com"};
const std::string kNames[2] = {"Alice", "Bob"};

// The conversation's program-wide parts, made once: a KREL_HOME of the target's own (the
// display-name store reads the settings), the lists, a notifier that drops everything.
struct Program {
    Program() {
        ::setenv("KREL_HOME", fuzz::ProcessTempFolder().c_str(), 1);
        RegisterDHNegotiator(negotiators);
        MSNSessionDefaults defaults;
        defaults.ciphers = &ciphers;
        defaults.negotiators = &negotiators;
        defaults.notifier = std::make_shared<CSessionNotifier>();
        defaults.clock = [this] { return now; };
        defaults.dropAnswerLimit = std::chrono::milliseconds(0);
        SetMSNSessionDefaults(defaults);
    }
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
    int64_t now = 1'700'000'000;
};

Program& TheProgram() {
    static Program* program = new Program; // lives as long as the process
    return *program;
}

// Invitations and P2P messages are left as they are; the system's own are taken.
class Transfers : public CMSNTransferHooks {
public:
    void Invitation(CMSNMessage&, bool) override {}
    void P2P(CMSNMessage&, bool) override {}
    void OwnMessage(const std::string&, const std::string&) override {}
};

// A written message, read again as the other side of the wire reads it.
void CheckReadsBackAsOne(const CMSNMessage& message, bool toServer, int protocol) {
    CMSNMessage copy(protocol, kMSNSwitchboardPayloadCap);
    Check(fuzz::ReadsBackAsOne(message.Serialize(toServer), toServer, copy));
    (toServer ? g_toServer : g_toClient).Reached();
}

// One user's proxy on the switchboard: its client's side, its server's side, the conversation.
class End : public CSessionMessageWriter {
public:
    End(int index, int protocol, CNickConverter& nicks)
        : m_index(index), m_protocol(protocol), m_nicks(nicks),
          m_defragmenter([] { return TheProgram().now; }) {}

    int SendToServer(CMessage& message) override {
        auto& msn = static_cast<CMSNMessage&>(message);
        CheckReadsBackAsOne(msn, true, m_protocol);
        toServer.push_back(msn.Serialize(true));
        return 0;
    }
    int SendToClient(CMessage& message) override {
        auto& msn = static_cast<CMSNMessage&>(message);
        CheckReadsBackAsOne(msn, false, m_protocol);
        ToClient(msn);
        return 0;
    }

    CFeedTransport transport;
    std::deque<std::string> toServer; // what the switchboard has to carry
    std::vector<std::string> shown;   // the bodies of the texts this end's client was given
    std::unique_ptr<CMSNSession> secure;
    bool closed = false;

    // One relay step: what its client sent, then what its server sent.
    void Relay() {
        for (int n = 0; n < 256 && !closed; ++n) {
            CMSNMessage message(m_protocol, kMSNSwitchboardPayloadCap);
            const int r = message.ReadFrom(transport, Side::Local);
            if (r == kReadIncomplete && !transport.Waiting(Side::Local).empty())
                continue;
            if (r != kReadComplete) {
                closed = r == kReadFailed;
                break;
            }
            FromClient(message);
        }
        for (int n = 0; n < 256 && !closed; ++n) {
            CMSNMessage message(m_protocol, kMSNSwitchboardPayloadCap);
            const int r = message.ReadFrom(transport, Side::Remote);
            if (r == kReadIncomplete && !transport.Waiting(Side::Remote).empty())
                continue;
            if (r != kReadComplete) {
                closed = r == kReadFailed;
                break;
            }
            FromServer(message);
        }
        if (secure)
            secure->FlushStep();
    }
    void Idle() {
        if (secure)
            secure->OnIdleStep();
        m_defragmenter.Purge();
    }
    bool Quiet() const {
        return toServer.empty() && transport.Waiting(Side::Local).empty() &&
               transport.Waiting(Side::Remote).empty() && transport.Input(Side::Local).empty() &&
               transport.Input(Side::Remote).empty() &&
               (!secure || secure->HeldMessageCount() == 0);
    }

private:
    void FromClient(CMSNMessage& message) {
        message.SetFromServer(false);
        if (!secure && (message.IsCommand("USR") || message.IsCommand("ANS")) &&
            !message.GetField(2).empty()) {
            secure = std::make_unique<CMSNSession>(*this, message.GetField(2),
                                                   [this] { closed = true; });
            secure->MSNParser().SetTransferHooks(&m_transfers);
        }
        if (secure)
            secure->OnSwitchboardMessage(message, false);
        RelayVerdict verdict = RelayVerdict::Forward;
        if (secure && (message.IsDataMessage() || message.IsLeaveMessage())) {
            const size_t held = secure->HeldMessageCount();
            verdict = secure->ProcessMessage(message, false);
            if (secure->HeldMessageCount() > held)
                g_held.Reached();
        }
        if (verdict != RelayVerdict::Forward)
            return;
        message.ConvertNick(&m_nicks, Side::Remote, kAccounts[m_index]);
        (void)SendToServer(message);
    }

    void FromServer(CMSNMessage& message) {
        message.SetFromServer(true);
        if (secure)
            secure->OnSwitchboardMessage(message, true);
        RelayVerdict verdict = RelayVerdict::Forward;
        if (secure && (message.IsDataMessage() || message.IsLeaveMessage())) {
            std::string header;
            std::string body;
            if (message.GetMessage(header, body)) {
                const ChunkResult chunk = m_defragmenter.ProcessChunk(header, body);
                if (chunk == ChunkResult::Stored)
                    return; // a piece is never forwarded
                if (chunk == ChunkResult::Completed) {
                    message.SetHeaderText(header);
                    g_pieces.Reached();
                }
            }
            verdict = secure->ProcessMessage(message, true);
            if (verdict == RelayVerdict::Forward && message.IsDataMessage())
                message.AfterCrypto();
        }
        if (verdict != RelayVerdict::Forward)
            return;
        // A referral the client is given names the proxy's own listener instead.
        if (message.IsServerRedirect())
            message.SetRedirectAddress("127.0.0.1:40001");
        message.ConvertNick(&m_nicks, Side::Local, kAccounts[m_index]);
        (void)SendToClient(message);
    }

    void ToClient(const CMSNMessage& message) {
        if (!message.IsCommand("MSG") || message.GetContentType().rfind("text/plain", 0) != 0)
            return;
        std::string header;
        std::string body;
        if (message.GetMessage(header, body))
            shown.push_back(body);
    }

    int m_index;
    int m_protocol;
    CNickConverter& m_nicks;
    CMessageDefragmenter m_defragmenter;
    Transfers m_transfers;
};

// A chat message as the client writes it.
std::string Msg(const std::string& header, const std::string& body) {
    const std::string payload = header + "\r\n" + body;
    return "MSG 7 N " + std::to_string(payload.size()) + "\r\n" + payload;
}

const char* const kTextHeader = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                                "X-MMS-IM-Format: FN=Arial; EF=; CO=0; CS=0; PF=22\r\n";

class Run {
public:
    explicit Run(FuzzedDataProvider& input)
        : m_input(input), m_protocol(input.ConsumeIntegralInRange(8, 18)),
          m_nicks([this](const std::string& contact) -> std::optional<std::string> {
              if (contact == kAccounts[1] && m_keyName)
                  return m_keyName;
              return std::nullopt;
          }),
          m_ends{End(0, m_protocol, m_nicks), End(1, m_protocol, m_nicks)} {
        if (input.ConsumeBool())
            m_keyName = input.ConsumeRandomLengthString(64);
    }

    void Play() {
        // Alice calls Bob: her log-in and invitation, his answer; the switchboard tells each
        // who is there.
        Client(0, "USR 1 " + kAccounts[0] + " 1234567.89012345\r\n");
        Client(0, "CAL 2 " + kAccounts[1] + "\r\n");
        Client(1, "ANS 1 " + kAccounts[1] + " 1234567.89012345 98765\r\n");
        for (int step = 0; step < 256 && m_input.remaining_bytes() > 0; ++step)
            Step();
        if (m_scriptedOnly)
            Settle();
    }

private:
    void Client(int who, const std::string& bytes) {
        m_ends[who].transport.Deliver(Side::Local, bytes);
    }
    void Server(int who, const std::string& bytes) {
        m_ends[who].transport.Deliver(Side::Remote, bytes);
    }

    void Step() {
        const int who = m_input.ConsumeBool() ? 1 : 0;
        const int other = 1 - who;
        switch (m_input.ConsumeIntegralInRange(0, 15)) {
        case 0:
            Server(who, "JOI " + kAccounts[other] + " " + kNames[other] + "\r\n");
            break;
        case 1:
            Server(who, "IRO 1 1 1 " + kAccounts[other] + " " + kNames[other] + "\r\n");
            break;
        case 2:
            Server(who, "BYE " + kAccounts[other] + "\r\n");
            m_scriptedOnly = false; // a participant leaves: the conversation changes
            break;
        case 3:
        case 4:
            Chat(who, fuzz::UserText(m_input, 6000));
            break;
        case 5:
            Client(who, Msg("MIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\n"
                            "TypingUser: " +
                                kAccounts[who] + "\r\n",
                            "\r\n"));
            break;
        case 6: {
            static const char* const kTypes[] = {"text/x-msmsgsinvite; charset=UTF-8",
                                                 "application/x-msnmsgrp2p",
                                                 "text/x-msmsgsdatacast",
                                                 "text/x-velmar",
                                                 "text/x-clientcaps",
                                                 "text/x-keepalive"};
            const std::string type =
                kTypes[m_input.ConsumeIntegralInRange<size_t>(0, std::size(kTypes) - 1)];
            Client(who, Msg("MIME-Version: 1.0\r\nContent-Type: " + type + "\r\n" +
                                m_input.ConsumeRandomLengthString(256),
                            m_input.ConsumeRandomLengthString(2048)));
            m_scriptedOnly = false;
            break;
        }
        case 7: // the switchboard carries what one end sent
            Carry(who, m_input.ConsumeIntegralInRange(1, 8));
            break;
        case 8: // or loses it
            if (!m_ends[who].toServer.empty()) {
                m_ends[who].toServer.pop_front();
                m_scriptedOnly = false;
            }
            break;
        case 9:
            m_ends[who].Relay();
            break;
        case 10:
            TheProgram().now += m_input.ConsumeIntegralInRange(0, 120);
            m_ends[who].Idle();
            break;
        case 11: // a message of someone else, from the server
            Server(who, "MSG carol@example.com Carol " +
                            std::to_string(m_input.remaining_bytes() % 3) + "\r\n" +
                            std::string(m_input.remaining_bytes() % 3, 'x'));
            m_scriptedOnly = false;
            break;
        case 12:
            Client(who, "OUT\r\n");
            m_scriptedOnly = false;
            break;
        case 13: // a referral through the server side, rewritten toward the client
            Server(who, "RNG 123 10.0.0.1:1863 CKI 1234.5678 " + kAccounts[other] + " " +
                            kNames[other] + "\r\n");
            break;
        case 14:
            Client(who, m_input.ConsumeRandomLengthString(4096));
            m_scriptedOnly = false;
            break;
        default:
            Server(who, m_input.ConsumeRandomLengthString(4096));
            m_scriptedOnly = false;
            break;
        }
    }

    void Chat(int who, const std::string& text) { Client(who, Msg(kTextHeader, text)); }

    // The switchboard hands up to count of one end's messages to the other: a chat message
    // becomes "MSG <sender> <name> <length>", the rest stays with the switchboard.
    void Carry(int from, int count) {
        End& sender = m_ends[from];
        for (int i = 0; i < count && !sender.toServer.empty(); ++i) {
            const std::string bytes = sender.toServer.front();
            sender.toServer.pop_front();
            if (bytes.rfind("MSG ", 0) != 0)
                continue;
            const size_t lineEnd = bytes.find("\r\n");
            const std::string payload = bytes.substr(lineEnd + 2);
            Server(1 - from, "MSG " + kAccounts[from] + " " + kNames[from] + " " +
                                 std::to_string(payload.size()) + "\r\n" + payload);
        }
    }

    // Both ends relay, and the switchboard carries, until nothing moves; then each user
    // writes once more, and reads the other's text.
    void Settle() {
        auto settle = [this] {
            for (int round = 0; round < 64; ++round) {
                m_ends[0].Relay();
                m_ends[1].Relay();
                if (m_ends[0].toServer.empty() && m_ends[1].toServer.empty() && m_ends[0].Quiet() &&
                    m_ends[1].Quiet())
                    return;
                Carry(0, 64);
                Carry(1, 64);
                TheProgram().now += 1;
                m_ends[0].Idle();
                m_ends[1].Idle();
            }
        };
        settle();
        const CMSNSession* a = m_ends[0].secure.get();
        const CMSNSession* b = m_ends[1].secure.get();
        if (a == nullptr || b == nullptr || m_ends[0].closed || m_ends[1].closed)
            return;
        const uint64_t key = a->CurrentKeyNumber();
        if (key == 0 || key != b->CurrentKeyNumber())
            return;
        for (int who = 0; who < 2; ++who) {
            const size_t before = m_ends[1 - who].shown.size();
            const std::string text = who == 0 ? "meet me at noon" : std::string(3000, 'n');
            Chat(who, text);
            settle();
            Check(m_ends[1 - who].shown.size() == before + 1);
            Check(m_ends[1 - who].shown.back() == text);
            g_read.Reached();
        }
    }

    FuzzedDataProvider& m_input;
    int m_protocol;
    std::optional<std::string> m_keyName;
    CNickConverter m_nicks;
    End m_ends[2];
    bool m_scriptedOnly = true;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)TheProgram();
    FuzzedDataProvider input(data, size);
    Run run(input);
    run.Play();
    return 0;
}
