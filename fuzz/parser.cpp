// Feeds arbitrary payloads, as the network delivers them, through the reassembly of split
// messages and the incoming path of the in-band protocol: parser, control messages and the
// negotiator, for a session that holds a key.

#include "session/Parser.h"

#include "crypto/SymmetricCipherList.h"
#include "fuzz/FuzzGoal.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/ControlSender.h"
#include "session/MessageDefragmenter.h"
#include "session/Session.h"

#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <string>

namespace {

using namespace krel;
using fuzz::CFuzzGoal;

CFuzzGoal g_reassembled("a split message put together again");
CFuzzGoal g_decrypted("an encrypted text read under the session's key");
CFuzzGoal g_control("a control message taken by the session");

// Notifications and alerts the session posts are dropped, so each input runs without any visible
// side effect.
class NullNotifier : public CSessionNotifier {
public:
    void PostNotification(int, const std::string&, uint64_t) override {}
    void PostAlert(const std::string&, const std::string&) override {}
};

class DiscardSender : public CControlSender {
public:
    // Nothing is sent: the result is 1 for a text under 1 << 20 bytes (1,048,576) and 0 for a
    // longer one.
    int SendRaw(const std::string& text, int) override { return text.size() < (1u << 20); }
};

struct Fixture {
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
    NullNotifier notifier;
};

// The fixture is built on the first call and shared by every later input; the session, clock and
// defragmenter are made anew for each input.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Fixture& fixture = Shared();
    int64_t now = 1'700'000'000;
    // The clock reads now by reference, so each advance at the top of the loop moves the time seen
    // by both the session and the defragmenter.
    SecondsClock clock = [&now] { return now; };

    SessionServices services;
    services.ciphers = &fixture.ciphers;
    services.negotiators = &fixture.negotiators;
    services.notifier = &fixture.notifier;
    services.clock = clock;
    services.settings.discardUnencrypted = input.ConsumeBool();
    services.settings.promptWhenUnencryptedUserInConf = input.ConsumeBool();
    CSession session(services, "MSN", "me@example.com", std::make_unique<DiscardSender>());
    session.SetCurrentPeer("you@example.com");
    // The two peers differ in state, and each message picks one of them as the current peer before
    // it is parsed.
    session.SetUserState("you@example.com", kStateUnknown);
    session.SetUserState("other@example.com", kLevelEncrypted);

    // A key the messages may name (KeyNum: 1a2b), under one of the session ciphers.
    const int cipherIds[] = {kCipherTwofish128, kCipherAes128, kCipherCast128, kCipherSerpent128,
                             kCipher3Des128};
    const int cipherId = cipherIds[input.ConsumeIntegralInRange<int>(0, 4)];
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    BlockTransformationStorage storage;
    storage.negotiatorId = kNegotiatorDiffieHellman;
    storage.level = kLevelEncrypted;
    storage.cipherId = cipherId;
    storage.encryptor = fixture.ciphers.CreateCipher(cipherId, true, key, sizeof key);
    storage.decryptor = fixture.ciphers.CreateCipher(cipherId, false, key, sizeof key);
    // The key is installed under number 0x1a2b, the number the comment above says messages may
    // name; a bool then decides whether it also becomes the current key.
    session.InstallKey(0x1a2b, std::move(storage));
    if (input.ConsumeBool())
        session.SetCurrentKeyNumber(0x1a2b);

    CMessageDefragmenter defragmenter(clock);
    while (input.remaining_bytes() > 0) {
        const bool binary = input.ConsumeBool();
        const bool invitation = input.ConsumeBool();
        now += input.ConsumeIntegralInRange<int>(0, 40);
        std::string header = input.ConsumeRandomLengthString(8192);
        std::string body = input.ConsumeRandomLengthString(4096);
        const ChunkResult chunk = defragmenter.ProcessChunk(header, body);
        // Stored means a piece was kept to wait for the rest, so there is nothing to parse yet;
        // Completed means header and body now hold the joined message.
        if (chunk == ChunkResult::Stored)
            continue;
        if (chunk == ChunkResult::Completed)
            g_reassembled.Reached();
        session.SetCurrentPeer(input.ConsumeBool() ? "you@example.com" : "other@example.com");
        CDataBuffer buffer(std::string_view{body});
        session.Parser().ProcessIncoming(header, buffer, binary, invitation);
        if (session.Parser().LastLevel() > 1)
            g_decrypted.Reached();
        if ((session.Flags() & CTRL_DO_NOT_FORWARD) != 0)
            g_control.Reached();
        // The negotiator sees the header only when the parser did not mark the message as meant
        // for someone else.
        if ((session.Flags() & CTRL_NOT_FOR_ME) == 0)
            session.FeedNegotiator(header);
        // Idle work and purging run after every message, so expiry by time is exercised as the
        // clock advances.
        session.OnIdle();
        defragmenter.Purge();
        // The outgoing path must also cope with whatever state the input produced.
        std::string outHeader;
        // The buffer the incoming path left behind is reused as the outgoing body, with an empty
        // header.
        CDataBuffer outBody = buffer;
        session.Parser().EncryptOutgoing(outHeader, outBody, binary);
    }
    return 0;
}
