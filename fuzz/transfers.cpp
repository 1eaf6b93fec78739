// Feeds arbitrary bytes, as a peer or a network in the middle could send them, through the
// parts of file transfers and P2P sessions that the proxy reads: P2P bodies and their
// direct-connection offers, invitation fields, and MSNFTP streams read unit by unit by the real
// reader, cut into pieces as a slow link delivers them, sealed units opened with a key.

#include "fuzz/FeedTransport.h"
#include "fuzz/FuzzGoal.h"
#include "fuzz/MSNFTPBlocks.h"
#include "msn/MSNFTPMessage.h"
#include "msn/MSNInvitation.h"
#include "msn/MSNP2P.h"

#include <cryptopp/aes.h>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

using namespace krel;
using fuzz::CFeedTransport;
using fuzz::CFuzzGoal;

CFuzzGoal g_p2pParts("a P2P body split and joined again");
CFuzzGoal g_p2pOffer("a P2P direct-connection offer rewritten");
CFuzzGoal g_invitation("an invitation read and its address set");
CFuzzGoal g_clientUnit("an MSNFTP unit read from the client");
CFuzzGoal g_opened("a sealed MSNFTP unit from the peer opened");

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Relays that answer with fixed addresses and map nothing.
class FixedRelays : public CP2PRelayHooks {
public:
    std::string OpenTcpRelay(bool, const std::string&, const std::string&,
                             const std::string&) override {
        return "10.0.0.1:6900";
    }
    std::string OpenUdpRelay(bool, bool, const std::string&, int) override {
        return "10.0.0.1:31010";
    }
    std::string UdpRelayAddress(bool external) override { return external ? "10.0.0.1:1" : ""; }
    void SetUdpRelayAddress(bool, const std::string&) override {}
    bool MapPort(int, const std::string&, std::string&, int&) override { return false; }
    std::string ClientIP() override { return "192.0.2.1"; }
};

void P2PBody(const std::string& bytes) {
    P2PParts parts;
    if (!GetP2PParts(bytes, parts))
        return;
    FixedRelays relays;
    if (RewriteP2PTransport(parts.data, (bytes.size() & 1) != 0, relays))
        g_p2pOffer.Reached();
    P2PParts again;
    Check(GetP2PParts(JoinP2PParts(parts), again));
    g_p2pParts.Reached();
}

void Invitation(std::string bytes) {
    const MSNInvitation invitation = ParseInvitation(bytes);
    Check(invitation.port <= 65535 && invitation.internalPort <= 65535);
    SetInvitationAddress(bytes, false, "127.0.0.1", 6900);
    Check(ParseInvitation(bytes).port == 6900);
    if (!invitation.command.empty())
        g_invitation.Reached();
}

// An MSNFTP stream from one side, read as the relay reads it: each turn delivers a piece and
// reads every unit that is whole; units from the peer are opened with the link's key while the
// link encrypts.
void MSNFTPStream(FuzzedDataProvider& input) {
    static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static CryptoPP::AES::Decryption decryptor(key, 16);
    bool encrypted = input.ConsumeBool();
    const Side side = input.ConsumeBool() ? Side::Remote : Side::Local;
    CFeedTransport transport;
    transport.SetReadLimit(input.ConsumeIntegralInRange<size_t>(1, 70000));
    const size_t piece = input.ConsumeIntegralInRange<size_t>(1, 70000);
    for (int turn = 0; turn < 256; ++turn) {
        if (input.remaining_bytes() > 0)
            transport.Deliver(side, input.ConsumeBytesAsString(piece));
        else
            transport.Hangup(side);
        for (;;) {
            CMSNFTPMessage unit(&encrypted);
            const int r = unit.ReadFrom(transport, side);
            if (r == kReadFailed)
                return;
            if (r == kReadIncomplete)
                break;
            if (unit.IsText()) {
                Check(!unit.Line().empty() && unit.Line().size() <= CMSNFTPMessage::kMaxLineBytes);
            } else if (unit.IsEncrypted()) {
                // Sealed blocks as they came: one whole block with its header at most.
                Check(unit.Wire().size() <= 4 + CMSNFTPMessage::kMaxBlock);
            } else {
                Check(fuzz::PlainBlockData(unit.Wire()).has_value());
            }
            if (side == Side::Local) {
                g_clientUnit.Reached();
                continue;
            }
            if (!unit.IsEncrypted())
                continue;
            if (!unit.Decrypt(&decryptor))
                return; // a unit that was tampered with ends the transfer
            g_opened.Reached();
            // What was opened is a command line, or whole plain blocks for the client.
            if (unit.IsText())
                Check(!unit.Line().empty());
            else
                Check(!unit.Wire().empty() && fuzz::PlainBlockData(unit.Wire()).has_value());
        }
        if (!(side == Side::Local ? transport.IsLocalConnected() : transport.IsRemoteConnected()))
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
        P2PBody(input.ConsumeRemainingBytesAsString());
        break;
    case 1:
        Invitation(input.ConsumeRemainingBytesAsString());
        break;
    default:
        MSNFTPStream(input);
        break;
    }
    return 0;
}
