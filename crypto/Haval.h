#pragma once

#include <array>
#include <cryptopp/cryptlib.h>
#include <cstdint>
#include <string>

namespace krel {

// The HAVAL hash (Zheng, Pieprzyk and Seberry) with 3, 4 or 5 passes and a 128-bit or
// 256-bit fingerprint, as a Crypto++ hash object. The system names it "HAVAL5": five passes
// and 256 bits.
class Haval final : public CryptoPP::HashTransformation {
public:
    // Throws std::invalid_argument for other pass counts or sizes.
    explicit Haval(unsigned passes = 5, unsigned digestBits = 256);
    ~Haval() override;

    void Update(const CryptoPP::byte* input, size_t length) override;
    void TruncatedFinal(CryptoPP::byte* digest, size_t digestSize) override;
    void Restart() override;
    unsigned int DigestSize() const override { return m_digestBits / 8; }
    unsigned int BlockSize() const override { return kBlockSize; }
    unsigned int OptimalBlockSize() const override { return kBlockSize; }
    std::string AlgorithmName() const override;

private:
    static constexpr size_t kBlockSize = 128;
    void Compress(const CryptoPP::byte* block);

    unsigned m_passes;
    unsigned m_digestBits;
    std::array<uint32_t, 8> m_state{};
    std::array<CryptoPP::byte, kBlockSize> m_buffer{};
    size_t m_buffered = 0;
    uint64_t m_bitCount = 0;
};

} // namespace krel
