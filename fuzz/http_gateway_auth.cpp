// Answers the MSN HTTP gateway transport, configured with proxy credentials, from a loopback
// proxy that asks for them: the input holds up to three answers (each of the first two ended by
// a backslash and another character), sent in order on one kept-open connection, as a proxy
// answers its challenge ("407", Basic, Digest or NTLM) and then the request that carries the
// credentials within the same transfer. The answers go to a transport on the HTTP library's
// path, which answers the challenge itself, then to one on the plain path, which sends Basic up
// front. Whatever comes, the transport must neither crash nor read freed memory, deliver at most
// the body cap, deliver nothing of an answer it refused, and never put the password into a
// request in clear.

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

fuzz::CFuzzGoal g_answered("the library answered the proxy's challenge with the credentials");
fuzz::CFuzzGoal g_delivered("a gateway answer delivered after the proxy's challenge");

void Check(bool condition) {
    if (!condition)
        std::abort();
}

class Transport : public CProxyHttpIENetIOForMSN {
public:
    Transport(uint16_t port, const GatewayTable& table, bool library)
        : CProxyHttpIENetIOForMSN("127.0.0.1", port, "alice", "s3cret", table) {
        SetUseHttpLibrary(library);
    }
};

void Run(const std::vector<std::string>& answers, bool library) {
    auto& gateway = fuzz::CLoopbackGateway::Shared();
    gateway.Script(answers, true);
    const CProxyHttpIENetIOForMSN::GatewayTable table{{{gateway.Address(), "ns0.example"},
                                                       {gateway.Address(), "ns1.example"},
                                                       {gateway.Address(), "ns2.example"}}};
    Transport transport(gateway.Port(), table, library);
    Check(transport.ConnectRemote("127.0.0.1", 1863) == 1);
    std::string bytes(CProxyHttpIENetIO::kMaxBodyBytes + 1, '\0');
    size_t delivered = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        const int answered = transport.RequestsAnswered();
        (void)transport.WriteRemoteText("PNG\r\n");
        size_t got = 0;
        size_t count = 0;
        while (transport.HasBufferedInput(Side::Remote) &&
               transport.ReadRemote(bytes.data(), bytes.size(), &count) == 1 && count > 0)
            got += count;
        if (transport.RequestsAnswered() == answered)
            Check(got == 0);
        Check(got <= CProxyHttpIENetIO::kMaxBodyBytes);
        delivered += got;
        if (!transport.IsRemoteConnected())
            break;
    }
    bool authorized = false;
    for (const auto& request : gateway.Requests()) {
        Check(request.find("s3cret") == std::string::npos);
        authorized = authorized || request.find("\r\nProxy-Authorization: ") != std::string::npos;
    }
    if (library && authorized) {
        g_answered.Reached();
        if (delivered > 0)
            g_delivered.Reached();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> answers;
    answers.push_back(input.ConsumeRandomLengthString(size));
    answers.push_back(input.ConsumeRandomLengthString(size));
    answers.push_back(input.ConsumeRemainingBytesAsString());
    while (!answers.empty() && answers.back().empty())
        answers.pop_back();
    Run(answers, true);
    Run(answers, false);
    return 0;
}
