// Feeds an arbitrary answer of an HTTP proxy, read line by line in arbitrary pieces as the
// CONNECT transport reads it, to the response-head reader, and the same bytes to the parser of
// a whole header block; then asks them what the transport asks.

#include "fuzz/FuzzGoal.h"
#include "session/HttpResponseHead.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

krel::fuzz::CFuzzGoal g_head("a whole response head read line by line");
krel::fuzz::CFuzzGoal g_challenge("a proxy's authentication challenge read");

void Check(bool condition) {
    if (!condition)
        std::abort();
}

constexpr size_t kMaxHeaderBytes = 64 * 1024;

void Ask(const krel::CHttpResponseHead& head) {
    Check(head.status >= -1 && head.status <= 999);
    for (const char* name : {"Proxy-Authenticate", "Content-Length", "Connection",
                             "Proxy-Connection", "Transfer-Encoding"}) {
        const auto values = head.All(name);
        Check(head.First(name) == (values.empty() ? std::string{} : values.front()));
        (void)head.HasToken(name, "close");
    }
    const std::string printable = krel::PrintableStatus(head.statusLine);
    Check(printable.size() <= 120);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const size_t pieceLimit = input.ConsumeIntegralInRange<size_t>(1, 4096);
    const std::string answer = input.ConsumeRemainingBytesAsString();

    size_t at = 0;
    size_t delivered = 0;
    // As a transport's line read: up to and including a line feed, at most pieceLimit bytes.
    const krel::HttpLineReader readLine = [&](std::string& line) {
        if (at >= answer.size())
            return 0;
        const size_t lf = answer.find('\n', at);
        const size_t end = std::min(
            {lf == std::string::npos ? answer.size() : lf + 1, answer.size(), at + pieceLimit});
        line = answer.substr(at, end - at);
        at = end;
        delivered += line.size();
        return 1;
    };
    krel::CHttpResponseHead head;
    std::string error;
    const bool complete = krel::ReadHttpResponseHead(readLine, head, kMaxHeaderBytes, error);
    Check(complete || !error.empty());
    if (complete)
        g_head.Reached();
    if (complete && head.status == 407 && !head.First("Proxy-Authenticate").empty())
        g_challenge.Reached();
    // The reader never takes much more than its cap: one piece past it at most.
    Check(delivered <= kMaxHeaderBytes + pieceLimit);
    Ask(head);

    Ask(krel::CHttpResponseHead::Parse(answer));
    return 0;
}
