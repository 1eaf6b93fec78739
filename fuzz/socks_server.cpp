// Feeds arbitrary bytes, cut into arbitrary pieces, to the SOCKS server side that reads an IM
// client's request: it must decide within the bounds of a request, take no byte past it, and
// grant only a well-formed destination.

#include "fuzz/FuzzGoal.h"
#include "session/SocketHelpers.h"

#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

krel::fuzz::CFuzzGoal g_granted("a request granted with its destination");

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// The longest request: SOCKS 4a with a user id and a host name of 255 bytes each and their
// NULs, or SOCKS 5 with 255 methods and a request naming a host of 255 bytes.
constexpr size_t kLongestRequest = 2 + 255 + 4 + 1 + 255 + 2;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using State = krel::CSocksRequestReader::State;
    FuzzedDataProvider input(data, size);
    krel::CSocksRequestReader reader;
    size_t taken = 0;
    std::string replies;
    State state = State::NeedMore;
    while (input.remaining_bytes() > 0 && state == State::NeedMore) {
        const std::string piece = input.ConsumeRandomLengthString(64);
        size_t used = 0;
        state = reader.Feed(piece, used);
        Check(used <= piece.size());
        // Bytes are left over only once the reader has decided.
        Check(used == piece.size() || state != State::NeedMore);
        taken += used;
        replies += reader.TakeReply();
        Check(taken <= kLongestRequest + 2);
    }
    Check(reader.TakeReply().empty());
    const std::string& destination = reader.Destination();
    if (state == State::Granted) {
        const size_t colon = destination.rfind(':');
        Check(colon != std::string::npos && colon > 0 && colon + 1 < destination.size());
        Check(destination.find(':') == colon);
        Check(destination.find('\0') == std::string::npos);
        const long port = std::strtol(destination.c_str() + colon + 1, nullptr, 10);
        Check(port >= 0 && port <= 65535);
        g_granted.Reached();
    } else {
        Check(destination.empty());
    }
    if (state == State::Malformed)
        Check(replies.empty() || replies == std::string{5, 0});
    // Replies: a SOCKS 5 method choice (2 bytes) and at most one final reply (8 or 10 bytes).
    Check(replies.size() <= 12);
    return 0;
}
