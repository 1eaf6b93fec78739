// Feeds arbitrary bytes, cut into arbitrary pieces, to the MSN command framing from both sides
// of a transport, as a client and a server deliver them over slow links. Every message read
// must respect the caps, and written back toward the side it came from it must read back as
// the same bytes.

#include "fuzz/FeedTransport.h"
#include "fuzz/FuzzGoal.h"
#include "fuzz/MSNReadBack.h"
#include "msn/MSNMessage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

using namespace krel;
using FeedTransport = fuzz::CFeedTransport;

fuzz::CFuzzGoal g_fromClient("a message of the client read and read back the same");
fuzz::CFuzzGoal g_fromServer("a message of the server read and read back the same");
fuzz::CFuzzGoal g_payload("a message with a payload read and read back the same");

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void CheckMessage(const CMSNMessage& m, Side side, int protocol, size_t cap) {
    const std::string& line = m.GetCommandLine();
    Check(!line.empty() && line.back() == '\n' && line.size() <= kMSNMaxLineBytes);
    Check(m.GetPayload().size() <= cap);
    Check(m.FromServer() == (side == Side::Remote));
    // Written toward the side it came from, it reads back as the same message (a rewritten
    // last field may end its line anew, so the bytes written are compared, not the line).
    CMSNMessage copy(protocol, cap);
    Check(fuzz::ReadsBackAsOne(m.Serialize(side == Side::Local), side == Side::Local, copy));
    Check(copy.GetPayload() == m.GetPayload());
    (side == Side::Local ? g_fromClient : g_fromServer).Reached();
    if (!m.GetPayload().empty())
        g_payload.Reached();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int protocol = input.ConsumeIntegralInRange<int>(8, 18);
    const size_t cap = input.ConsumeBool() ? kMSNSwitchboardPayloadCap : kMSNNotificationPayloadCap;
    FeedTransport transport;
    bool failed[2] = {false, false};
    while (input.remaining_bytes() > 0 && !(failed[0] && failed[1])) {
        const Side side = input.ConsumeBool() ? Side::Remote : Side::Local;
        const int s = static_cast<int>(side);
        transport.Deliver(side, input.ConsumeRandomLengthString(8192));
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
            transport.Hangup(side);
        // Reads as the relay does: one message per turn while the side has something.
        for (int turn = 0; turn < 8 && !failed[s]; ++turn) {
            if (!transport.HasPendingInput(side) &&
                !(side == Side::Local ? transport.IsLocalReadable() : transport.IsRemoteReadable()))
                break;
            CMSNMessage m(protocol, cap);
            const int r = m.ReadFrom(transport, side);
            if (r == kReadFailed) {
                failed[s] = true;
                break;
            }
            if (r == kReadIncomplete) {
                Check(!transport.HasPendingInput(side));
                // Never more held than one line and one payload, and a read's worth.
                Check(transport.Input(side).size() <= kMSNMaxLineBytes + cap + kMSNReceiveBytes);
                continue;
            }
            CheckMessage(m, side, protocol, cap);
        }
    }
    return 0;
}
