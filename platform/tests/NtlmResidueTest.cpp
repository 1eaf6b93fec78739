// The NT hash of a password opens the account as well as the password itself: it must not stay
// behind in freed memory. This program's allocation functions are replaced so that a test can
// look at every block freed while it watches.

#include "platform/SecurityContext.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <malloc.h>
#include <new>
#include <string_view>

namespace {

// Freed blocks are copied here while watching (no allocation inside the hooks).
constexpr size_t kFreedCapacity = 16u << 20;
char* g_freed = nullptr;
size_t g_freedSize = 0;
std::atomic<bool> g_watching{false};

void RecordFreed(void* p, size_t size) {
    if (p == nullptr || !g_watching.load())
        return;
    size = std::min(size, kFreedCapacity - g_freedSize);
    std::memcpy(g_freed + g_freedSize, p, size);
    g_freedSize += size;
}

void* Allocate(size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void Release(void* p) noexcept {
    RecordFreed(p, p != nullptr ? malloc_usable_size(p) : 0);
    std::free(p);
}

} // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, size_t) noexcept {
    Release(p);
}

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
    g_freed = static_cast<char*>(std::malloc(kFreedCapacity));
    ASSERT_NE(g_freed, nullptr);
    g_freedSize = 0;
    g_watching.store(true);
    const bool answered = context.Step(challenge, token);
    g_watching.store(false);
    EXPECT_TRUE(answered) << context.LastError();

    const std::string_view freed(g_freed, g_freedSize);
    EXPECT_EQ(freed.find(ntHash), std::string_view::npos)
        << "the NT hash was found in memory freed while answering the challenge";
    std::free(g_freed);
    g_freed = nullptr;
}

} // namespace
} // namespace krel
