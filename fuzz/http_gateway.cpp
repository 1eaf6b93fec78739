// Answers the MSN HTTP gateway transport with arbitrary bytes from a loopback gateway: the input
// holds two answers (the first ended by a backslash and another character, the rest is the
// second), each sent on a connection of its own that then closes. Both answers go to one
// transport on the HTTP library's path, then to a fresh one on the plain path. Whatever comes,
// the transport must neither crash nor read freed memory, deliver at most the body cap of each
// answer, and deliver nothing of an answer it refused.

#include "fuzz/FuzzGoal.h"
#include "fuzz/LoopbackGateway.h"
#include "session/ProxyHttpIENetIOForMSN.h"

#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

using namespace krel;

fuzz::CFuzzGoal g_libraryBody("a gateway answer's body delivered on the HTTP library's path");
fuzz::CFuzzGoal g_plainBody("a gateway answer's body delivered on the plain path");

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// The gateway transport on the path the run asks for. The loopback gateway is its explicit
// proxy: whatever place an answer names (a redirection, another gateway host), every request
// still goes to the loopback gateway and nothing leaves the machine.
class Transport : public CProxyHttpIENetIOForMSN {
public:
    Transport(uint16_t port, const GatewayTable& table, bool library)
        : CProxyHttpIENetIOForMSN("127.0.0.1", port, "", "", table) {
        SetUseHttpLibrary(library);
    }
};

void Run(const std::vector<std::string>& answers, bool library) {
    auto& gateway = fuzz::CLoopbackGateway::Shared();
    gateway.Script(answers, false);
    const CProxyHttpIENetIOForMSN::GatewayTable table{{{gateway.Address(), "ns0.example"},
                                                       {gateway.Address(), "ns1.example"},
                                                       {gateway.Address(), "ns2.example"}}};
    Transport transport(gateway.Port(), table, library);
    Check(transport.ConnectRemote("127.0.0.1", 1863) == 1);
    std::string bytes(CProxyHttpIENetIO::kMaxBodyBytes + 1, '\0');
    for (size_t i = 0; i < answers.size(); ++i) {
        const int answered = transport.RequestsAnswered();
        (void)transport.WriteRemoteText("PNG\r\n");
        size_t delivered = 0;
        size_t count = 0;
        while (transport.HasBufferedInput(Side::Remote) &&
               transport.ReadRemote(bytes.data(), bytes.size(), &count) == 1 && count > 0)
            delivered += count;
        // A refused answer delivers nothing; an answered one at most the cap.
        if (transport.RequestsAnswered() == answered)
            Check(delivered == 0);
        Check(delivered <= CProxyHttpIENetIO::kMaxBodyBytes);
        if (delivered > 0)
            (library ? g_libraryBody : g_plainBody).Reached();
        if (!transport.IsRemoteConnected())
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> answers{input.ConsumeRandomLengthString(size)};
    answers.push_back(input.ConsumeRemainingBytesAsString());
    if (answers.back().empty())
        answers.pop_back();
    Run(answers, true);
    Run(answers, false);
    return 0;
}
