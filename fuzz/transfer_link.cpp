// The two ends of one transfer link, as two proxies make it for a file transfer (MSNFTP) or a
// direct P2P connection, with the network between them in the fuzzer's hands. Each end's own
// client writes what the input says (MSNFTP command lines and data blocks, P2P frames, or raw
// bytes); each end relays as the session connection does: units from its client are marked,
// sealed and sent to the other end, units from the other end are opened and handed to its
// client. The wire between the ends delivers, cuts, changes, drops, replays and injects bytes.
//
// What must hold: no crash, no read outside a unit; and on a direction of the wire that nobody
// touched, every sealed unit opens (the link never closes on it), and what it opens to is exactly
// what the other end's client wrote, in order (a P2P frame likewise).

#include "crypto/SymmetricCipherList.h"
#include "fuzz/FeedTransport.h"
#include "fuzz/FuzzGoal.h"
#include "fuzz/MSNFTPBlocks.h"
#include "msn/MSNFTPMessage.h"
#include "msn/MSNP2P.h"
#include "msn/MSNTransferLink.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fuzzer/FuzzedDataProvider.h>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace krel;
using fuzz::CFeedTransport;
using fuzz::CFuzzGoal;

CFuzzGoal g_agreed("both ends agreed to seal the transfer (the VER markers went through)");
CFuzzGoal g_opened("a sealed MSNFTP unit opened by the other end as its client wrote it");
CFuzzGoal g_frame("an encrypted P2P frame read by the other end as its client wrote it");

void Check(bool condition) {
    if (!condition)
        std::abort();
}

const SymmetricCipherList& Ciphers() {
    static const SymmetricCipherList list;
    return list;
}

// What one end's client wrote and its end sealed (or, for P2P, encrypted), in order, for the
// other end to compare with what it opens.
struct Sealed {
    bool text = false;
    std::string bytes; // a command line, or the data of a block
};

// One end: its link, and a transport whose local side is its own client and whose remote side
// is the wire to the other end.
struct End {
    std::unique_ptr<CMSNTransferLink> link;
    CFeedTransport transport;
    bool clientGone = false;
    bool peerGone = false;
    std::deque<Sealed> sent; // what this end sealed, still to be opened by the other end
    // What this end put on the wire, oldest first: a run of bytes and whether it was sealed.
    std::deque<std::pair<size_t, bool>> wireRuns;
    // What came from the wire no longer lines up with what the other end sent: its client
    // wrote on without waiting for the other side (MSNFTP goes in turns), so units in clear
    // met an end that seals. Nothing of that direction is compared from then on.
    bool outOfTurn = false;
};

// The other end read bytes of the wire: true when all of them were sent the way it read them
// (sealed or in clear).
bool TakeWireRun(End& from, size_t bytes, bool sealed) {
    bool same = true;
    while (bytes > 0) {
        if (from.wireRuns.empty())
            return false; // bytes nobody sent: someone on the way put them there
        auto& [length, kind] = from.wireRuns.front();
        same = same && kind == sealed;
        const size_t taken = std::min(length, bytes);
        length -= taken;
        bytes -= taken;
        if (length == 0)
            from.wireRuns.pop_front();
    }
    return same;
}

// What a side holds that no unit has taken yet.
size_t Unread(const CFeedTransport& transport, Side side) {
    return transport.Waiting(side).size() + transport.Input(side).size();
}

std::unique_ptr<CMSNTransferLink> MakeLink(MsnConnectionKind kind, int cipher, bool keys,
                                           bool announce, bool encryptFrames) {
    static const uint8_t key[16] = {7, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto setup = std::make_unique<CMSNTransferSetup>();
    setup->kind = kind;
    setup->announce = announce;
    setup->encryptFrames = encryptFrames;
    if (keys) {
        setup->keys = std::make_unique<CMSNTransferKeys>();
        setup->keys->encryptor = Ciphers().CreateCipher(cipher, true, key, sizeof key);
        setup->keys->decryptor = Ciphers().CreateCipher(cipher, false, key, sizeof key);
        setup->keys->peer = "peer@example.com";
    }
    return std::make_unique<CMSNTransferLink>(std::move(setup));
}

// The text a sealed command line opens to: the line up to its first zero byte.
std::string OpenedLine(const std::string& line) {
    return line.substr(0, line.find('\0'));
}

// The other end opened a unit: on an untouched direction it must be the next thing sealed.
void CompareOpened(End& from, bool untouched, bool text, std::string_view bytes) {
    if (!untouched)
        return;
    if (text) {
        Check(!from.sent.empty() && from.sent.front().text);
        Check(bytes == OpenedLine(from.sent.front().bytes));
        from.sent.pop_front();
        return;
    }
    // A long block is sealed in pieces, and blocks that come one after the other may be read
    // as one unit: the data opened is the next part of what was sealed.
    while (!bytes.empty()) {
        Check(!from.sent.empty() && !from.sent.front().text);
        std::string& next = from.sent.front().bytes;
        const size_t part = std::min(next.size(), bytes.size());
        Check(next.compare(0, part, bytes.substr(0, part)) == 0);
        next.erase(0, part);
        bytes.remove_prefix(part);
        if (next.empty())
            from.sent.pop_front();
    }
}

// One relay step of an MSNFTP end: every whole unit from its client, then from the wire.
void RelayUnits(End& self, End& other, bool untouchedIn) {
    // Reads as the connection does while the side is readable: a unit may take many reads.
    for (int n = 0; n < 4096 && !self.clientGone; ++n) {
        CMSNFTPMessage unit(self.link->EncryptedFlag());
        const int r = unit.ReadFrom(self.transport, Side::Local);
        if (r == kReadIncomplete && !self.transport.Waiting(Side::Local).empty())
            continue;
        if (r == kReadIncomplete)
            break;
        if (r != kReadComplete) {
            self.clientGone = true;
            break;
        }
        const bool sealing = self.link->Encrypted();
        Sealed content{unit.IsText(), unit.IsText() ? unit.Line() : std::string()};
        if (!unit.IsText()) {
            const auto data = fuzz::PlainBlockData(unit.Wire());
            Check(data.has_value()); // a client's unit is read as whole blocks
            content.bytes = *data;
        }
        if (self.link->FilterTransferUnit(unit, false) != RelayVerdict::Forward) {
            self.clientGone = true;
            break;
        }
        const bool sealed = sealing && self.link->HasKeys();
        // An empty block opens to nothing that could be compared.
        if (sealed && (content.text || !content.bytes.empty()))
            self.sent.push_back(std::move(content));
        const size_t before = self.transport.WrittenBytes(Side::Remote);
        (void)unit.WriteTo(self.transport, Side::Remote);
        self.wireRuns.emplace_back(self.transport.WrittenBytes(Side::Remote) - before, sealed);
    }
    for (int n = 0; n < 4096 && !self.peerGone; ++n) {
        CMSNFTPMessage unit(self.link->EncryptedFlag());
        const size_t unread = Unread(self.transport, Side::Remote);
        const int r = unit.ReadFrom(self.transport, Side::Remote);
        if (r == kReadIncomplete && !self.transport.Waiting(Side::Remote).empty())
            continue;
        if (r == kReadIncomplete)
            break;
        if (r != kReadComplete) {
            // Units in clear that crossed the other end's switch to sealing end the direction.
            self.peerGone = true;
            break;
        }
        const bool opening = self.link->Encrypted() && self.link->HasKeys();
        if (!TakeWireRun(other, unread - Unread(self.transport, Side::Remote), opening))
            self.outOfTurn = true;
        const bool compare = untouchedIn && !self.outOfTurn;
        if (self.link->FilterTransferUnit(unit, true) != RelayVerdict::Forward) {
            // Only what someone on the way changed, or what came out of turn, fails to open.
            Check(!compare);
            self.peerGone = true;
            break;
        }
        if (opening) {
            std::string opened = unit.IsText() ? unit.Line() : std::string();
            if (!unit.IsText()) {
                const auto data = fuzz::PlainBlockData(unit.Wire());
                Check(data.has_value() || !compare); // opened to whole blocks for the client
                opened = data.value_or(std::string());
            }
            CompareOpened(other, compare, unit.IsText(), opened);
            if (compare)
                g_opened.Reached();
        }
        (void)unit.WriteTo(self.transport, Side::Local);
    }
}

// A whole P2P frame waits on that side (or one that can never be read).
bool FrameWaiting(const CFeedTransport& transport, Side side) {
    const std::string_view waiting = transport.Waiting(side);
    if (waiting.size() < 4)
        return false;
    const uint32_t size = static_cast<uint8_t>(waiting[0]) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(waiting[1])) << 8) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(waiting[2])) << 16) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(waiting[3])) << 24);
    return size > CMSNP2PMessage::kMaxFrame || waiting.size() >= 4 + size;
}

// One relay step of a P2P end: every whole frame from its client, then from the wire.
void RelayFrames(End& self, End& other, bool untouchedIn) {
    const bool encrypting = self.link->HasKeys();
    for (int n = 0; n < 64 && !self.clientGone && FrameWaiting(self.transport, Side::Local); ++n) {
        CMSNP2PMessage frame;
        if (frame.ReadFrom(self.transport, Side::Local) != 1) {
            self.clientGone = true;
            break;
        }
        Sealed content{false, frame.Frame()};
        Check(self.link->FilterFrame(frame.Frame(), false) == RelayVerdict::Forward);
        Check(frame.Frame().size() == content.bytes.size());
        if (encrypting)
            self.sent.push_back(std::move(content));
        (void)frame.WriteTo(self.transport, Side::Remote);
    }
    for (int n = 0; n < 64 && !self.peerGone && FrameWaiting(self.transport, Side::Remote); ++n) {
        CMSNP2PMessage frame;
        if (frame.ReadFrom(self.transport, Side::Remote) != 1) {
            self.peerGone = true;
            break;
        }
        Check(self.link->FilterFrame(frame.Frame(), true) == RelayVerdict::Forward);
        if (encrypting && untouchedIn) {
            Check(!other.sent.empty() && other.sent.front().bytes == frame.Frame());
            other.sent.pop_front();
            if (!frame.Frame().empty())
                g_frame.Reached();
        }
        (void)frame.WriteTo(self.transport, Side::Local);
    }
}

// What a client writes: a well-formed unit or frame of the input's choice, or raw bytes.
std::string ClientBytes(FuzzedDataProvider& input, bool p2p) {
    if (p2p) {
        std::string frame = input.ConsumeRandomLengthString(40000);
        if (input.ConsumeBool())
            return frame; // raw
        std::string out(4, '\0');
        const auto size = static_cast<uint32_t>(frame.size());
        for (int i = 0; i < 4; ++i)
            out[static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
        return out + frame;
    }
    static const char* const kLines[] = {"VER MSNFTP\r\n",   "USR bob@example.com 123456\r\n",
                                         "FIL 70000\r\n",    "TFR\r\n",
                                         "BYE 16777989\r\n", "CCL\r\n"};
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return kLines[input.ConsumeIntegralInRange<size_t>(0, std::size(kLines) - 1)];
    case 1: {
        std::string data = input.ConsumeRandomLengthString(CMSNFTPMessage::kMaxBlock);
        std::string block(3, '\0');
        block[1] = static_cast<char>(data.size() & 0xff);
        block[2] = static_cast<char>((data.size() >> 8) & 0xff);
        return block + data;
    }
    case 2:
        return input.ConsumeRandomLengthString(4096) + "\r\n";
    default:
        return input.ConsumeRandomLengthString(4096);
    }
}

// The wire from one end to the other: what the first end wrote and the other has not been
// given yet.
struct Wire {
    std::string inFlight;
    std::string delivered; // everything given so far, for replays
    bool touched = false;
};

// A count of bytes: a fixed four bytes of the input (whatever the state), at most the bound.
size_t CountUpTo(FuzzedDataProvider& input, size_t bound) {
    return std::min<size_t>(input.ConsumeIntegral<uint32_t>(), bound);
}

void Carry(FuzzedDataProvider& input, Wire& wire, End& to) {
    const size_t count = CountUpTo(input, wire.inFlight.size());
    switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0: // change one byte
        if (count < wire.inFlight.size()) {
            wire.inFlight[count] =
                static_cast<char>(wire.inFlight[count] ^ (1 | input.ConsumeIntegral<uint8_t>()));
            wire.touched = true;
        }
        return;
    case 1: // drop bytes
        if (count > 0) {
            wire.inFlight.erase(0, count);
            wire.touched = true;
        }
        return;
    case 2: { // replay bytes given before
        const size_t from = CountUpTo(input, wire.delivered.size());
        const std::string again = wire.delivered.substr(from, count);
        if (!again.empty()) {
            to.transport.Deliver(Side::Remote, again);
            wire.touched = true;
        }
        return;
    }
    case 3: { // inject bytes of its own
        const std::string bytes = input.ConsumeRandomLengthString(4096);
        if (!bytes.empty()) {
            to.transport.Deliver(Side::Remote, bytes);
            wire.touched = true;
        }
        return;
    }
    default: // deliver some, untouched
        break;
    }
    const std::string given = wire.inFlight.substr(0, count);
    wire.inFlight.erase(0, count);
    wire.delivered += given;
    if (wire.delivered.size() > (1u << 20))
        wire.delivered.erase(0, wire.delivered.size() - (1u << 20));
    to.transport.Deliver(Side::Remote, given);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool p2p = input.ConsumeBool();
    static const int kCiphers[] = {kCipherAes128, kCipherTwofish128, kCipherCast128,
                                   kCipherSerpent128, kCipher3Des128};
    const int cipher = kCiphers[input.ConsumeIntegralInRange<size_t>(0, std::size(kCiphers) - 1)];
    // Keys and markers on both ends, as two proxies that both encrypt make it; now and then one
    // end without keys or without the markers.
    const uint8_t shape = input.ConsumeIntegral<uint8_t>();
    const bool keysA = (shape & 0x0F) != 0;
    const bool keysB = (shape & 0xF0) != 0;
    const bool announce = (shape & 0x11) != 0x10;
    const MsnConnectionKind kind = p2p ? MsnConnectionKind::P2P : MsnConnectionKind::FileTransfer;
    End a;
    End b;
    // Reads of the ends' sockets bring at most this much (0: all there is).
    a.transport.SetReadLimit(input.ConsumeIntegral<uint16_t>());
    b.transport.SetReadLimit(input.ConsumeIntegral<uint16_t>());
    a.link = MakeLink(kind, cipher, keysA, announce, p2p);
    b.link = MakeLink(kind, cipher, keysB, announce, p2p);
    // Only two ends that both hold the keys keep a direction's sealed units comparable.
    const bool comparable = keysA && keysB;
    Wire aToB;
    Wire bToA;
    for (int step = 0; step < 512 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange(0, 5)) {
        case 0:
            a.transport.Deliver(Side::Local, ClientBytes(input, p2p));
            break;
        case 1:
            b.transport.Deliver(Side::Local, ClientBytes(input, p2p));
            break;
        case 2:
            Carry(input, aToB, b);
            break;
        case 3:
            Carry(input, bToA, a);
            break;
        default: {
            End& self = input.ConsumeBool() ? a : b;
            End& other = &self == &a ? b : a;
            const bool untouched = comparable && !(&self == &a ? bToA : aToB).touched;
            if (p2p)
                RelayFrames(self, other, untouched);
            else
                RelayUnits(self, other, untouched);
            (&self == &a ? aToB : bToA).inFlight += self.transport.TakeWritten(Side::Remote);
            (void)self.transport.TakeWritten(Side::Local); // what its client is given
            break;
        }
        }
        if (!p2p && a.link->Encrypted() && b.link->Encrypted())
            g_agreed.Reached();
    }
    return 0;
}
