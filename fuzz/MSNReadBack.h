#pragma once

// The bytes of an MSN message as written toward a side, read again as that side's reader reads
// them: they must make exactly one whole message, nothing before or after it, that serialises
// to the same bytes.

#include "fuzz/FeedTransport.h"
#include "msn/MSNMessage.h"

#include <string>

namespace krel::fuzz {

// toServer: the bytes were written toward the server (framed as a client writes). copy receives
// the message read.
inline bool ReadsBackAsOne(const std::string& bytes, bool toServer, CMSNMessage& copy) {
    const Side side = toServer ? Side::Local : Side::Remote;
    CFeedTransport again;
    again.Deliver(side, bytes);
    again.Hangup(side);
    int r = kReadIncomplete;
    for (int i = 0; i < 64 && r == kReadIncomplete; ++i)
        r = copy.ReadFrom(again, side);
    return r == kReadComplete && again.Input(side).empty() && again.Waiting(side).empty() &&
           copy.Serialize(toServer) == bytes;
}

} // namespace krel::fuzz
