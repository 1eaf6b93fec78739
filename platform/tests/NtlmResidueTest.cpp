// The NT hash of a password opens the account as well as the password itself: it must not stay
// behind in freed memory. This program's allocation functions are replaced so that a test can
// look at every block freed while it watches.

#include "FreedMemoryWatch.h"
#include "platform/SecurityContext.h"

#include <gtest/gtest.h>
#include <string_view>

namespace krel {
namespace {

void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(NtlmResidue, VersionOneAnswerLeavesNoNtHashInFreedMemory) {
    const std::string password = "correct horse battery staple";
    const std::string ntHash = ntlm::NtOwfV1(password);
    ASSERT_EQ(ntHash.size(), 16u);

    // A challenge without target information and without extended session security: the
    // answer is DES over the NT hash itself.
    std::string challenge("NTLMSSP\0", 8);
    PutLe32(challenge, 2);
    challenge.append(8, '\0'); // no target name
    PutLe32(challenge, ntlm::NegotiateUnicode | ntlm::NegotiateNtlm);
    challenge += "\x01\x23\x45\x67\x89\xab\xcd\xef";
    challenge.append(8, '\0');

    CSecurityContext context({"user", password, "DOMAIN", ""});
    std::string token;
    ASSERT_TRUE(context.Initialize(token));
    testsupport::FreedMemoryWatch watch(16u << 20);
    ASSERT_TRUE(watch.Ready());
    watch.Start();
    const bool answered = context.Step(challenge, token);
    watch.Stop();
    EXPECT_TRUE(answered) << context.LastError();

    EXPECT_FALSE(watch.Saw(ntHash))
        << "the NT hash was found in memory freed while answering the challenge";
}

} // namespace
} // namespace krel
