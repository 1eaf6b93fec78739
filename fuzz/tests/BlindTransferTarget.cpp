// A fuzz target that has gone blind, for the test that guards the targets' reach: it names the
// MSNFTP decoder as its goal but reads units through a transport that overrides only the raw
// reads. The unit reader takes its bytes through the transport's input, which such a transport
// never fills, so every input ends in a read failure and no unit is ever opened (the transfer
// target was like this once). Run over the transfer target's corpus, the guard must say so.

#include "fuzz/FuzzGoal.h"
#include "msn/MSNFTPMessage.h"

#include <cryptopp/aes.h>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace krel;

fuzz::CFuzzGoal g_opened("a sealed MSNFTP unit from the peer opened");

class BytesTransport : public CDirectNetIO {
public:
    explicit BytesTransport(std::string bytes) : m_bytes(std::move(bytes)) {}
    int ReadRemote(void* buffer, size_t size, size_t* count) override {
        const size_t n = std::min(size, m_bytes.size() - m_offset);
        std::memcpy(buffer, m_bytes.data() + m_offset, n);
        m_offset += n;
        if (count != nullptr)
            *count = n;
        return n > 0 ? 1 : 0;
    }

private:
    std::string m_bytes;
    size_t m_offset = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static CryptoPP::AES::Decryption decryptor(key, 16);
    bool encrypted = true;
    BytesTransport transport(std::string(reinterpret_cast<const char*>(data), size));
    for (int i = 0; i < 16; ++i) {
        CMSNFTPMessage unit(&encrypted);
        if (unit.ReadFrom(transport, Side::Remote) != kReadComplete)
            break;
        if (unit.Decrypt(&decryptor))
            g_opened.Reached();
    }
    return 0;
}
