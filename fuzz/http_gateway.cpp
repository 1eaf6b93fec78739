// Answers the MSN HTTP gateway transport with arbitrary bytes from a loopback gateway: the input
// holds two answers (the first ended by a backslash and another character, the rest is the
// second), each sent on a connection of its own that then closes. Both answers go to one
// transport on the HTTP library's path, then to a fresh one on the plain path. Whatever comes,
// the transport must neither crash nor read freed memory, deliver at most the body cap of each
// answer, and deliver nothing of an answer it refused.

#include "fuzz/FuzzGoal.h"
#include "fuzz/LoopbackGateway.h"

#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

using namespace krel;

fuzz::CFuzzGoal g_libraryBody("a gateway answer's body delivered on the HTTP library's path");
fuzz::CFuzzGoal g_plainBody("a gateway answer's body delivered on the plain path");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> answers{input.ConsumeRandomLengthString(size)};
    answers.push_back(input.ConsumeRemainingBytesAsString());
    if (answers.back().empty())
        answers.pop_back();
    for (const bool library : {true, false}) {
        if (fuzz::RunGatewayTransport(answers, false, library) > 0)
            (library ? g_libraryBody : g_plainBody).Reached();
    }
    return 0;
}
