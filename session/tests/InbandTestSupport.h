#pragma once

// Two sessions joined by an in-memory wire, with recorders for what they tell the user.

#include "crypto/SymmetricCipherList.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/ControlSender.h"
#include "session/MessageDefragmenter.h"
#include "session/MessageFragmenter.h"
#include "session/Parser.h"
#include "session/Session.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace krel::test {

struct Notice {
    int kind;
    std::string text;
    uint64_t sessionId = 0;
};

class RecordingNotifier : public CSessionNotifier {
public:
    void PostNotification(int kind, const std::string& text, uint64_t sessionId) override {
        notices.push_back({kind, text, sessionId});
    }
    void PostAlert(const std::string& text, const std::string&) override { alerts.push_back(text); }
    void PostStatusText(const std::string& text) override { statusLines.push_back(text); }
    void CloseServerConnection() override { ++closes; }
    bool Has(int kind, const std::string& text) const {
        for (const auto& n : notices)
            if (n.kind == kind && n.text == text)
                return true;
        return false;
    }
    std::vector<Notice> notices;
    std::vector<std::string> alerts;
    std::vector<std::string> statusLines;
    int closes = 0;
};

// Cuts every control text into pieces as the IM network would carry them.
class WireSender : public CControlSender {
public:
    explicit WireSender(std::deque<std::string>& outbox) : m_outbox(outbox) {}
    int SendRaw(const std::string& text, int flag) override {
        flags.push_back(flag);
        sent.push_back(text);
        if (fail)
            return 0;
        CMessageFragmenter fragmenter;
        if (fragmenter.Split(text, 1400) < 0)
            return 0;
        for (const auto& piece : fragmenter.Pieces())
            m_outbox.push_back(piece);
        return 1;
    }
    std::vector<std::string> sent;
    std::vector<int> flags;
    bool fail = false;

private:
    std::deque<std::string>& m_outbox;
};

struct Clock {
    int64_t now = 1'700'000'000;
    SecondsClock Get() {
        return [this] { return now; };
    }
};

// One side of a conversation.
struct Endpoint {
    Endpoint(std::string own, std::string peerName, const SymmetricCipherList& ciphers,
             const AsymmetricNegotiatorList& negotiators, Clock& clock,
             SessionSettings settings = {}, CPeerKeyLookup* peerKeys = nullptr)
        : name(std::move(own)), peer(std::move(peerName)), defragmenter(clock.Get()) {
        SessionServices services;
        services.ciphers = &ciphers;
        services.negotiators = &negotiators;
        services.notifier = &notifier;
        services.clock = clock.Get();
        services.settings = settings;
        services.peerKeys = peerKeys;
        auto wire = std::make_unique<WireSender>(outbox);
        sender = wire.get();
        session = std::make_unique<CSession>(services, "MSN", name, std::move(wire));
        session->SetCurrentPeer(peer);
        session->SetUserState(peer, kStateUnknown);
    }

    // One message as the protocol adapter hands it over: reassembly, parser, negotiator.
    // Returns the body the client would see, or nothing when the message is swallowed. The
    // sender is the peer unless another participant is named.
    std::optional<std::string> Receive(std::string text, bool invitation = false,
                                       const std::string& from = {}) {
        std::string body;
        if (defragmenter.ProcessChunk(text, body) == ChunkResult::Stored)
            return std::nullopt;
        const size_t blank = text.find("\r\n\r\n");
        std::string header = blank == std::string::npos ? text : text.substr(0, blank + 4);
        body = blank == std::string::npos ? std::string() : text.substr(blank + 4);
        session->SetCurrentPeer(from.empty() ? peer : from);
        session->Parser().ProcessIncomingText(header, body, invitation);
        lastFlags = session->Flags();
        if ((lastFlags & CTRL_NOT_FOR_ME) == 0)
            session->FeedNegotiator(header);
        if ((lastFlags & CTRL_DO_NOT_FORWARD) != 0)
            return std::nullopt;
        return body;
    }

    // An outgoing chat text: header block and body as they go to the server.
    std::pair<std::string, std::string> Encrypt(const std::string& text) {
        std::string header = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n";
        std::string body = text;
        session->Parser().ProcessOutgoingText(header, body);
        return {header, body};
    }

    std::string name;
    std::string peer;
    std::deque<std::string> outbox;
    RecordingNotifier notifier;
    CMessageDefragmenter defragmenter;
    WireSender* sender = nullptr;
    std::unique_ptr<CSession> session;
    int lastFlags = 0;
};

// Moves messages both ways until the wire is quiet; fails after too many rounds.
inline bool Pump(Endpoint& a, Endpoint& b, int maxMessages = 200) {
    for (int i = 0; i < maxMessages; ++i) {
        if (!a.outbox.empty()) {
            std::string text = a.outbox.front();
            a.outbox.pop_front();
            b.Receive(text);
        } else if (!b.outbox.empty()) {
            std::string text = b.outbox.front();
            b.outbox.pop_front();
            a.Receive(text);
        } else {
            return true;
        }
    }
    return false;
}

} // namespace krel::test
