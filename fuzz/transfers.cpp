// Feeds arbitrary bytes, as a peer or a network in the middle could send them, through the
// parts of file transfers and P2P sessions that the proxy reads: P2P bodies and their
// direct-connection offers, invitation fields, and sealed MSNFTP blocks opened with a key.

#include "msn/MSNFTPMessage.h"
#include "msn/MSNInvitation.h"
#include "msn/MSNP2P.h"

#include <cryptopp/aes.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace {

using namespace krel;

// Relays that answer with fixed addresses and map nothing.
class FixedRelays : public CP2PRelayHooks {
public:
    std::string OpenTcpRelay(bool, const std::string&, const std::string&,
                             const std::string&) override {
        return "10.0.0.1:6900";
    }
    std::string OpenUdpRelay(bool, bool, const std::string&, int) override {
        return "10.0.0.1:31010";
    }
    std::string UdpRelayAddress(bool external) override { return external ? "10.0.0.1:1" : ""; }
    void SetUdpRelayAddress(bool, const std::string&) override {}
    bool MapPort(int, const std::string&, std::string&, int&) override { return false; }
    std::string ClientIP() override { return "192.0.2.1"; }
};

// A transport that hands out the fuzzer's bytes as the server side.
class BytesTransport : public CDirectNetIO {
public:
    explicit BytesTransport(std::string bytes) : m_bytes(std::move(bytes)) {}
    int ReadRemote(void* buffer, size_t size, size_t* count) override {
        if (PushBackOf(Side::Remote).length > 0)
            return CDirectNetIO::ReadRemote(buffer, size, count);
        if (size > m_bytes.size() - m_offset)
            return 0;
        std::memcpy(buffer, m_bytes.data() + m_offset, size);
        m_offset += size;
        if (count != nullptr)
            *count = size;
        return 1;
    }
    int ReadRemoteText(std::string& out, int) override {
        const size_t lf = m_bytes.find('\n', m_offset);
        if (lf == std::string::npos)
            return 0;
        out = m_bytes.substr(m_offset, lf + 1 - m_offset);
        m_offset = lf + 1;
        return 1;
    }

private:
    std::string m_bytes;
    size_t m_offset = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int what = input.ConsumeIntegralInRange(0, 2);
    std::string bytes = input.ConsumeRemainingBytesAsString();
    if (what == 0) {
        P2PParts parts;
        if (GetP2PParts(bytes, parts)) {
            FixedRelays relays;
            RewriteP2PTransport(parts.data, (bytes.size() & 1) != 0, relays);
            P2PParts again;
            if (!GetP2PParts(JoinP2PParts(parts), again))
                __builtin_trap();
        }
    } else if (what == 1) {
        const MSNInvitation invitation = ParseInvitation(bytes);
        if (invitation.port > 65535 || invitation.internalPort > 65535)
            __builtin_trap();
        SetInvitationAddress(bytes, false, "127.0.0.1", 6900);
        if (ParseInvitation(bytes).port != 6900)
            __builtin_trap();
    } else {
        static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        static CryptoPP::AES::Decryption decryptor(key, 16);
        bool encrypted = true;
        BytesTransport transport(std::move(bytes));
        CMSNFTPMessage unit(&encrypted);
        if (unit.ReadFrom(transport, Side::Remote) && unit.Decrypt(&decryptor)) {
            if (!unit.IsText() && unit.Wire().size() > 3 + CMSNFTPMessage::kMaxBlock)
                __builtin_trap();
        }
    }
    return 0;
}
