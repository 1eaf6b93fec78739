// Private key material must not stay behind in freed memory. This program's allocation
// functions are replaced so that a test can look at every block freed while it watches.

#include "crypto/AsymmetricCipherList.h"

#include <algorithm>
#include <atomic>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <malloc.h>
#include <new>
#include <string_view>

namespace {

// Freed blocks are copied here while watching (no allocation inside the hooks).
constexpr size_t kFreedCapacity = 64u << 20;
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

} // namespace

namespace {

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

TEST(KeyResidue, GeneratedPrivateKeyLeavesNoCopyInFreedMemory) {
    g_freed = static_cast<char*>(std::malloc(kFreedCapacity));
    ASSERT_NE(g_freed, nullptr);
    const AsymmetricCipherList list;
    CryptoPP::AutoSeededRandomPool rng;
    std::string publicText, privateText;
    g_freedSize = 0;
    g_watching.store(true);
    const bool generated =
        list.GetEntry(1)->GenerateKeyPair(publicText, privateText, rng, nullptr, 1024, 0);
    g_watching.store(false);
    ASSERT_TRUE(generated);

    // The private exponent as it appears in the key's DER form.
    const std::string der = DecodePrivateKeyText(privateText);
    CryptoPP::InvertibleRSAFunction key;
    CryptoPP::StringSource source(der, true);
    key.BERDecode(source);
    const CryptoPP::Integer& d = key.GetPrivateExponent();
    std::string exponent(d.MinEncodedSize(), '\0');
    d.Encode(reinterpret_cast<CryptoPP::byte*>(exponent.data()), exponent.size());
    const std::string_view needle = std::string_view(exponent).substr(0, 32);

    const std::string_view freed(g_freed, g_freedSize);
    EXPECT_EQ(freed.find(needle), std::string_view::npos)
        << "the private exponent was found in memory freed during key generation";
    std::free(g_freed);
    g_freed = nullptr;
}

} // namespace
} // namespace krel
