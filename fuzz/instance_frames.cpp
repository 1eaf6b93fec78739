// Feeds arbitrary bytes, in pieces whose sizes the input chooses, to the frame reader of the
// single-instance channel, as a server receives them from another process: no frame may be
// longer than the cap of its kind, frames are taken exactly as they were sent (re-encoding them
// gives back the bytes consumed), and once the reader says the input is bad, nothing more is
// read from that conversation.

#include "fuzz/FuzzGoal.h"
#include "platform/InstanceChannel.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

krel::fuzz::CFuzzGoal g_frame("a frame taken whole");

std::size_t CapOf(krel::InstanceFrame kind) {
    switch (kind) {
    case krel::InstanceFrame::Topic:
    case krel::InstanceFrame::Request:
        return krel::kInstanceNameCap;
    case krel::InstanceFrame::Execute:
    case krel::InstanceFrame::Data:
        return krel::kInstanceDataCap;
    default:
        return 0;
    }
}

std::string Encode(const krel::instance_channel::Frame& frame) {
    std::string bytes(1, static_cast<char>(frame.kind));
    const auto length = static_cast<uint32_t>(frame.payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((length >> shift) & 0xFF);
    return bytes + frame.payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace krel::instance_channel;
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces the bytes arrive in.
    const std::size_t piece = 1 + data[0] % 64;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string received;
    std::string consumed;
    std::size_t offset = 0;
    while (offset < input.size()) {
        received.append(input, offset, piece);
        offset += piece;
        while (true) {
            const std::size_t before = received.size();
            Frame frame;
            const FrameStatus status = TakeFrame(received, frame);
            if (status == FrameStatus::Bad)
                return 0; // the conversation ends here
            if (status == FrameStatus::Incomplete) {
                if (received.size() != before)
                    std::abort();
                break;
            }
            if (frame.payload.size() > CapOf(frame.kind))
                std::abort();
            const std::string encoded = Encode(frame);
            if (received.size() + encoded.size() != before)
                std::abort();
            consumed += encoded;
            g_frame.Reached();
        }
    }
    // What was taken is exactly the input's prefix, and what is left is its rest.
    if (input.compare(0, consumed.size(), consumed) != 0 ||
        consumed.size() + received.size() != input.size())
        std::abort();
    return 0;
}
