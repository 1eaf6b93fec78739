#include "msn/MSNFTPMessage.h"

#include "crypto/CryptoHelpers.h"

#include <algorithm>
#include <cryptopp/cryptlib.h>

namespace krel {
namespace {

std::string BlockHeader(size_t length) {
    std::string header(3, '\0');
    header[1] = static_cast<char>(length & 0xff);
    header[2] = static_cast<char>((length >> 8) & 0xff);
    return header;
}

int ReadExactly(CAbstractNetIO& transport, Side side, void* buffer, size_t count) {
    if (count == 0)
        return 1;
    return side == Side::Local ? transport.ReadLocal(buffer, count, nullptr)
                               : transport.ReadRemote(buffer, count, nullptr);
}

} // namespace

std::string TrimMSNFTPUsr(const std::string& line) {
    if (line.rfind("USR ", 0) != 0)
        return line;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const size_t first = text.find(' ');
    const size_t second = text.find(' ', first + 1);
    if (second == std::string::npos)
        return line;
    const std::string account = text.substr(first + 1, second - first - 1);
    const std::string cookie = text.substr(second + 1);
    size_t digits = 0;
    while (digits < cookie.size() && cookie[digits] >= '0' && cookie[digits] <= '9')
        ++digits;
    if (digits == 0 || digits == cookie.size())
        return line;
    return "USR " + account + " " + cookie.substr(0, digits) + "\r\n";
}

void CMSNFTPMessage::SetLine(std::string line) {
    m_text = true;
    m_line = std::move(line);
    m_wire.clear();
    m_sealed = false;
}

void CMSNFTPMessage::SetDataBlock(const std::string& data) {
    m_text = false;
    m_line.clear();
    m_wire = BlockHeader(data.size()) + data;
    m_sealed = false;
}

size_t CMSNFTPMessage::MaxDataPerEncryptedBlock(size_t cipherBlockSize) {
    if (cipherBlockSize <= 2)
        return 0;
    const size_t blocks = kMaxBlock / cipherBlockSize;
    return blocks * (cipherBlockSize - 2) - 4 - 3;
}

int CMSNFTPMessage::ReadFrom(CAbstractNetIO& transport, Side side) {
    uint8_t first = 0;
    if (!ReadExactly(transport, side, &first, 1))
        return 0;
    const bool fromServer = side == Side::Remote;
    m_sealed = false;
    if (first != 0) {
        // Between two encrypting proxies nothing travels in clear once encryption is on.
        if (IsEncrypted() && fromServer)
            return 0;
        const int pushed = side == Side::Local ? transport.PushBackLocalByte(first)
                                               : transport.PushBackRemoteByte(first);
        std::string line;
        if (!pushed || !(side == Side::Local ? transport.ReadLocalText(line, -1)
                                             : transport.ReadRemoteText(line, -1)))
            return 0;
        m_text = true;
        m_line = fromServer ? line : TrimMSNFTPUsr(line);
        return 1;
    }
    uint8_t length[2] = {0, 0};
    if (!ReadExactly(transport, side, length, 2))
        return 0;
    const size_t size = static_cast<size_t>(length[0]) | (static_cast<size_t>(length[1]) << 8);
    if (size > kMaxBlock)
        return 0;
    m_text = false;
    if (IsEncrypted() && fromServer) {
        uint8_t kind = 0;
        if (!ReadExactly(transport, side, &kind, 1))
            return 0;
        if (kind != static_cast<uint8_t>(Kind::Data) && kind != static_cast<uint8_t>(Kind::Command))
            return 0;
        m_kind = static_cast<Kind>(kind);
        m_wire.assign(size, '\0');
        return ReadExactly(transport, side, m_wire.data(), size) ? 1 : 0;
    }
    m_wire = BlockHeader(size);
    m_wire.resize(3 + size);
    return ReadExactly(transport, side, m_wire.data() + 3, size) ? 1 : 0;
}

int CMSNFTPMessage::WriteTo(CAbstractNetIO& transport, Side side) {
    const std::string& bytes = m_text ? m_line : m_wire;
    if (bytes.empty())
        return 1;
    return side == Side::Local ? transport.WriteLocal(bytes.data(), bytes.size())
                               : transport.WriteRemote(bytes.data(), bytes.size());
}

bool CMSNFTPMessage::Encrypt(const CryptoPP::BlockCipher* encryptor,
                             CryptoPP::RandomNumberGenerator& rng) {
    if (encryptor == nullptr)
        return false;
    auto seal = [&](std::string content, Kind kind, std::string& out) {
        if (!PackCipherBlocks(encryptor, rng, content, true) || content.size() > kMaxBlock)
            return false;
        out += BlockHeader(content.size());
        out.push_back(static_cast<char>(kind));
        out += content;
        return true;
    };
    std::string out;
    if (m_text) {
        std::string content = m_line;
        content.push_back('\0');
        if (!seal(std::move(content), Kind::Command, out))
            return false;
    } else {
        if (m_wire.size() < 3)
            return false;
        const size_t step = MaxDataPerEncryptedBlock(encryptor->BlockSize());
        if (step == 0)
            return false;
        const std::string data = m_wire.substr(3);
        size_t offset = 0;
        do {
            const size_t piece = std::min(step, data.size() - offset);
            if (!seal(BlockHeader(piece) + data.substr(offset, piece), Kind::Data, out))
                return false;
            offset += piece;
        } while (offset < data.size());
    }
    m_text = false;
    m_line.clear();
    m_wire = std::move(out);
    m_sealed = true;
    return true;
}

bool CMSNFTPMessage::Decrypt(const CryptoPP::BlockCipher* decryptor) {
    if (decryptor == nullptr || m_text || m_sealed)
        return false;
    std::string content = m_wire;
    if (m_kind == Kind::Command) {
        if (!UnpackCipherBlocks(decryptor, content, true, TextMode::CutAtZero) || content.empty())
            return false;
        SetLine(std::move(content));
        return true;
    }
    if (!UnpackCipherBlocks(decryptor, content, true, TextMode::None))
        return false;
    // The inner block is written to the client as it is: its header must describe it, and
    // what follows it can only be the packing's fill and CRC, less than one more block.
    if (content.size() < 3 || content[0] != '\0')
        return false;
    const size_t declared = static_cast<uint8_t>(content[1]) |
                            (static_cast<size_t>(static_cast<uint8_t>(content[2])) << 8);
    const size_t used = 3 + declared + 4;
    const size_t perBlock = decryptor->BlockSize() - 2;
    if (declared > kMaxBlock || used > content.size() || content.size() - used >= perBlock)
        return false;
    content.resize(3 + declared);
    m_wire = std::move(content);
    m_text = false;
    return true;
}

} // namespace krel
