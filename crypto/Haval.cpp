/*
 * Computes HAVAL digests as a Crypto++ hash object. Update collects input in a 128-byte buffer and
 * runs Compress on each full block. Compress loads 32 little-endian words, runs 3, 4 or 5 passes
 * of 32 steps over eight rotating registers, then adds them into the state. TruncatedFinal pads,
 * appends a 10-byte trailer with the bit count, folds the state to 128 bits when asked, writes the
 * words out and calls Restart, so the object can hash again at once.
 */
#include "crypto/Haval.h"

#include <algorithm>
#include <bit>
#include <cryptopp/misc.h>
#include <cstring>
#include <stdexcept>

namespace krel {
namespace {

using CryptoPP::byte;

constexpr uint32_t kInitial[8] = {0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344,
                                  0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89};

// Word order of passes 2 to 5 (pass 1 takes the words in order).
constexpr uint8_t kOrder[4][32] = {
    {5,  14, 26, 18, 11, 28, 7,  16, 0,  23, 20, 22, 1, 10, 4,  8,
     30, 3,  21, 9,  17, 24, 29, 6,  19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9,  4, 20, 28, 17, 8,  22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3,  1,  0,  18, 27, 13, 6,  21, 10, 23, 11, 5,  2},
    {24, 4,  0,  14, 2, 7,  28, 23, 26, 6,  30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9,  1,  29, 5,  15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0,  12, 7,  13, 8, 31, 10,
     5,  9, 14, 30, 18, 6,  28, 24, 2,  23, 16, 22, 4,  1, 25, 15},
};

// Constants of passes 2 to 5: the fraction of pi after the initial values.
constexpr uint32_t kConstants[4][32] = {
    {0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5,
     0xB5470917, 0x9216D5D9, 0x8979FB1B, 0xD1310BA6, 0x98DFB5AC, 0x2FFD72DB, 0xD01ADFB7,
     0xB8E1AFED, 0x6A267E96, 0xBA7C9045, 0xF12C7F99, 0x24A19947, 0xB3916CF7, 0x0801F2E2,
     0x858EFC16, 0x636920D8, 0x71574E69, 0xA458FEA3, 0xF4933D7E, 0x0D95748F, 0x728EB658,
     0x718BCD58, 0x82154AEE, 0x7B54A41D, 0xC25A59B5},
    {0x9C30D539, 0x2AF26013, 0xC5D1B023, 0x286085F0, 0xCA417918, 0xB8DB38EF, 0x8E79DCB0,
     0x603A180E, 0x6C9E0E8B, 0xB01E8A3E, 0xD71577C1, 0xBD314B27, 0x78AF2FDA, 0x55605C60,
     0xE65525F3, 0xAA55AB94, 0x57489862, 0x63E81440, 0x55CA396A, 0x2AAB10B6, 0xB4CC5C34,
     0x1141E8CE, 0xA15486AF, 0x7C72E993, 0xB3EE1411, 0x636FBC2A, 0x2BA9C55D, 0x741831F6,
     0xCE5C3E16, 0x9B87931E, 0xAFD6BA33, 0x6C24CF5C},
    {0x7A325381, 0x28958677, 0x3B8F4898, 0x6B4BB9AF, 0xC4BFE81B, 0x66282193, 0x61D809CC,
     0xFB21A991, 0x487CAC60, 0x5DEC8032, 0xEF845D5D, 0xE98575B1, 0xDC262302, 0xEB651B88,
     0x23893E81, 0xD396ACC5, 0x0F6D6FF3, 0x83F44239, 0x2E0B4482, 0xA4842004, 0x69C8F04A,
     0x9E1F9B5E, 0x21C66842, 0xF6E96C9A, 0x670C9C61, 0xABD388F0, 0x6A51A0D2, 0xD8542F68,
     0x960FA728, 0xAB5133A3, 0x6EEF0B6C, 0x137A3BE4},
    {0xBA3BF050, 0x7EFB2A98, 0xA1F1651D, 0x39AF0176, 0x66CA593E, 0x82430E88, 0x8CEE8619,
     0x456F9FB4, 0x7D84A5C3, 0x3B8B5EBE, 0xE06F75D8, 0x85C12073, 0x401A449F, 0x56C16AA6,
     0x4ED3AA62, 0x363F7706, 0x1BFEDF72, 0x429B023D, 0x37D0D724, 0xD00A1248, 0xDB0FEAD3,
     0x49F1C09B, 0x075372C9, 0x80991B7B, 0x25D479D8, 0xF6E8DEF7, 0xE3FE501A, 0xB6794C3B,
     0x976CE0BD, 0x04C006BA, 0xC1A94FB6, 0x409F60C4},
};

// The permutations phi: for each pass count and pass, which of x6..x0 is passed as each of
// the boolean function's arguments (x6 first).
constexpr uint8_t kPhi3[3][7] = {
    {1, 0, 3, 5, 6, 2, 4}, {4, 2, 1, 0, 5, 3, 6}, {6, 1, 2, 3, 4, 5, 0}};
constexpr uint8_t kPhi4[4][7] = {
    {2, 6, 1, 4, 5, 3, 0}, {3, 5, 2, 0, 1, 6, 4}, {1, 4, 3, 6, 0, 2, 5}, {6, 4, 0, 5, 2, 1, 3}};
constexpr uint8_t kPhi5[5][7] = {{3, 4, 1, 0, 5, 2, 6},
                                 {6, 2, 1, 0, 3, 4, 5},
                                 {2, 6, 0, 4, 3, 1, 5},
                                 {1, 5, 3, 2, 0, 4, 6},
                                 {2, 5, 0, 6, 4, 3, 1}};

// The boolean function of each pass number: a 3-pass hash uses only cases 0 to 2, and case 4 runs
// only with five passes.
inline uint32_t F(unsigned pass, uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2,
                  uint32_t x1, uint32_t x0) {
    switch (pass) {
    case 0:
        return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
    case 1:
        return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
    case 2:
        return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
    case 3:
        return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^
               (x2 & x6) ^ x0;
    default:
        return (x0 & ((x1 & x2 & x3) ^ ~x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
    }
}

// Least significant byte first, whatever the host's byte order.
inline uint32_t LoadLE(const byte* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

// The arguments are checked before any state is set, so a rejected combination throws before
// Restart runs.
Haval::Haval(unsigned passes, unsigned digestBits) : m_passes(passes), m_digestBits(digestBits) {
    if (passes < 3 || passes > 5)
        throw std::invalid_argument("HAVAL: 3, 4 or 5 passes");
    if (digestBits != 128 && digestBits != 256)
        throw std::invalid_argument("HAVAL: 128 or 256 bits");
    Restart();
}

// Buffered input and chaining state are wiped before the memory is released.
Haval::~Haval() {
    CryptoPP::SecureWipeBuffer(m_buffer.data(), m_buffer.size());
    CryptoPP::SecureWipeBuffer(m_state.data(), m_state.size());
}

std::string Haval::AlgorithmName() const {
    return "HAVAL-" + std::to_string(m_digestBits) + "-" + std::to_string(m_passes);
}

void Haval::Restart() {
    // Both the constructor and every TruncatedFinal rely on this to start a fresh message.
    std::memcpy(m_state.data(), kInitial, sizeof kInitial);
    m_buffered = 0;
    m_bitCount = 0;
}

void Haval::Compress(const byte* block) {
    uint32_t w[32];
    for (int i = 0; i < 32; ++i)
        w[i] = LoadLE(block + 4 * i);
    // Each row of the chosen table reorders the seven registers handed to F for one pass.
    const uint8_t(*phi)[7] = m_passes == 3 ? kPhi3 : m_passes == 4 ? kPhi4 : kPhi5;

    uint32_t t[8];
    // The passes work on a copy, so the block's result is added into the state only after all of
    // them.
    std::memcpy(t, m_state.data(), sizeof t);
    for (unsigned pass = 0; pass < m_passes; ++pass) {
        const uint8_t* p = phi[pass];
        for (unsigned i = 0; i < 32; ++i) {
            // In step i the registers rotate: x_k is t[(k - i) mod 8], and x7 is replaced.
            uint32_t x[8];
            // The index is unsigned, so k - i wraps, and & 7 takes it modulo 8: at i = 1, x0 is
            // t[7] and x7 is t[6].
            for (unsigned k = 0; k < 8; ++k)
                x[k] = t[(k - i) & 7];
            const uint32_t f =
                F(pass, x[p[0]], x[p[1]], x[p[2]], x[p[3]], x[p[4]], x[p[5]], x[p[6]]);
            // Pass 1 reads the words in block order and adds no constant; later passes use their
            // row of the word order and the constants.
            const uint32_t word = pass == 0 ? w[i] : w[kOrder[pass - 1][i]];
            const uint32_t constant = pass == 0 ? 0 : kConstants[pass - 1][i];
            // This slot held x7, and the next step reads it as x0: at i = 1 it is t[6], which step
            // 2 takes as x0.
            t[(7 - i) & 7] = std::rotr(f, 7) + std::rotr(x[7], 11) + word + constant;
        }
    }
    for (int k = 0; k < 8; ++k)
        m_state[k] += t[k];
    CryptoPP::SecureWipeBuffer(w, 32);
}

void Haval::Update(const byte* input, size_t length) {
    // Counted in bits before buffering; the trailer reads this count.
    m_bitCount += static_cast<uint64_t>(length) << 3;
    while (length > 0) {
        const size_t take = std::min(length, kBlockSize - m_buffered);
        std::memcpy(m_buffer.data() + m_buffered, input, take);
        m_buffered += take;
        input += take;
        length -= take;
        if (m_buffered == kBlockSize) {
            Compress(m_buffer.data());
            m_buffered = 0;
        }
    }
}

void Haval::TruncatedFinal(byte* digest, size_t digestSize) {
    ThrowIfInvalidTruncatedSize(digestSize);
    // Trailer: version 1, the pass count and the fingerprint length, then the bit count.
    byte tail[10];
    // For five passes and 256 bits, 256 & 3 is 0, so the byte is 5 << 3 | 1 = 41, and tail[1] is
    // 256 >> 2 = 64.
    tail[0] = static_cast<byte>(((m_digestBits & 3) << 6) | ((m_passes & 7) << 3) | 1);
    tail[1] = static_cast<byte>((m_digestBits >> 2) & 0xFF);
    for (int i = 0; i < 8; ++i)
        tail[2 + i] = static_cast<byte>(m_bitCount >> (8 * i));
    // Pad with one bit and zeros to 118 bytes modulo 128.
    byte padding[kBlockSize] = {0x01};
    const size_t used = m_buffered;
    // The padding ends 10 bytes short of a block boundary. With 0 bytes buffered, 118 bytes of
    // padding give one block. With 120 buffered, 126 bytes give two.
    const size_t padLength = used < 118 ? 118 - used : 246 - used;
    // The trailer already holds the count, but Update adds padding and trailer to it, so it is put
    // back.
    const uint64_t savedCount = m_bitCount;
    Update(padding, padLength);
    Update(tail, sizeof tail);
    m_bitCount = savedCount;

    uint32_t out[8];
    std::memcpy(out, m_state.data(), sizeof out);
    // A 128-bit digest folds one byte of each of s4 to s7 into each of the first four words, each
    // word with its own rotation.
    if (m_digestBits == 128) {
        const uint32_t* s = m_state.data();
        uint32_t temp =
            (s[7] & 0x000000FF) | (s[6] & 0xFF000000) | (s[5] & 0x00FF0000) | (s[4] & 0x0000FF00);
        out[0] += std::rotr(temp, 8);
        temp =
            (s[7] & 0x0000FF00) | (s[6] & 0x000000FF) | (s[5] & 0xFF000000) | (s[4] & 0x00FF0000);
        out[1] += std::rotr(temp, 16);
        temp =
            (s[7] & 0x00FF0000) | (s[6] & 0x0000FF00) | (s[5] & 0x000000FF) | (s[4] & 0xFF000000);
        out[2] += std::rotr(temp, 24);
        temp =
            (s[7] & 0xFF000000) | (s[6] & 0x00FF0000) | (s[5] & 0x0000FF00) | (s[4] & 0x000000FF);
        out[3] += temp;
    }
    byte full[32];
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            full[4 * i + b] = static_cast<byte>(out[i] >> (8 * b));
    // Copies only digestSize bytes, so a 128-bit digest or a shorter truncation takes a prefix of
    // full.
    std::memcpy(digest, full, digestSize);
    CryptoPP::SecureWipeBuffer(full, sizeof full);
    CryptoPP::SecureWipeBuffer(out, 8);
    Restart();
}

} // namespace krel
