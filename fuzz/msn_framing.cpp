// Feeds arbitrary bytes, cut into arbitrary pieces, to the MSN command framing from both sides
// of a transport, as a client and a server deliver them over slow links. Every message read
// must respect the caps, and written back toward the side it came from it must read back as
// the same bytes.

#include "msn/MSNMessage.h"
#include "session/AbstractNetIO.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

using namespace krel;

// A transport without sockets: each side reads what the fuzzer has delivered so far, and
// reports its peer gone once told so and drained.
class FeedTransport : public CAbstractNetIO {
public:
    FeedTransport() : CAbstractNetIO("Feed") {}

    void Deliver(Side side, const std::string& bytes) { Of(side).waiting += bytes; }
    void Hangup(Side side) { Of(side).hungUp = true; }

    int IsRemoteReadable() override { return Readable(Side::Remote); }
    int IsLocalReadable() override { return Readable(Side::Local); }
    bool IsLocalConnected() const override { return !m_local.closed; }
    bool IsRemoteConnected() const override { return !m_remote.closed; }
    void CloseLocal() override { m_local.closed = true; }
    void CloseRemote() override { m_remote.closed = true; }
    int ReadRemote(void* buffer, size_t size, size_t* count) override {
        return Read(Side::Remote, buffer, size, count);
    }
    int ReadLocal(void* buffer, size_t size, size_t* count) override {
        return Read(Side::Local, buffer, size, count);
    }
    int WriteRemote(const void*, size_t) override { return 1; }
    int WriteLocal(const void*, size_t) override { return 1; }

private:
    struct Stream {
        std::string waiting;
        bool hungUp = false;
        bool closed = false;
    };
    Stream& Of(Side side) { return side == Side::Local ? m_local : m_remote; }
    int Readable(Side side) {
        const Stream& s = Of(side);
        return !s.closed && (!s.waiting.empty() || s.hungUp) ? 1 : 0;
    }
    int Read(Side side, void* buffer, size_t size, size_t* count) {
        Stream& s = Of(side);
        if (s.closed || (s.waiting.empty() && s.hungUp)) {
            s.closed = true;
            return 0;
        }
        const size_t n = std::min(size, s.waiting.size());
        std::memcpy(buffer, s.waiting.data(), n);
        s.waiting.erase(0, n);
        if (count != nullptr)
            *count = n;
        else if (n != size)
            return 0; // an exact read is never asked for by the framing
        return 1;
    }

    Stream m_local;
    Stream m_remote;
};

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
    const std::string bytes = m.Serialize(side == Side::Local);
    FeedTransport again;
    again.Deliver(side, bytes);
    again.Hangup(side);
    CMSNMessage copy(protocol, cap);
    int r = kReadIncomplete;
    for (int i = 0; i < 64 && r == kReadIncomplete; ++i)
        r = copy.ReadFrom(again, side);
    Check(r == kReadComplete);
    Check(copy.GetPayload() == m.GetPayload());
    Check(copy.Serialize(side == Side::Local) == bytes);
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
