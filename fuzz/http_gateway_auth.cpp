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

#include <algorithm>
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

// A password that none of the proxy's answers holds. A request may rightly repeat what the proxy
// sent (a Digest challenge's nonce, realm or opaque value), so a password that the answers
// contain could be found in a request without having been sent in clear.
std::string PasswordNotIn(const std::vector<std::string>& answers) {
    std::string password = "s3cret";
    while (std::any_of(answers.begin(), answers.end(), [&](const std::string& answer) {
        return answer.find(password) != std::string::npos;
    }))
        password += '!';
    return password;
}

void Run(const std::vector<std::string>& answers, bool library) {
    const std::string password = PasswordNotIn(answers);
    const size_t delivered = fuzz::RunGatewayTransport(answers, true, library, "alice", password);
    bool authorized = false;
    for (const auto& request : fuzz::CLoopbackGateway::Shared().Requests()) {
        Check(request.find(password) == std::string::npos);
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
