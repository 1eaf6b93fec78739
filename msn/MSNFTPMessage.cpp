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
    // One read of the side brings as many units as the socket holds.
    return ReadFramedUnit(
        transport, side, kReceiveBytes, [&] { return TakeUnit(transport, side); },
        [] { return static_cast<int>(kReadFailed); });
}

int CMSNFTPMessage::TakeUnit(CAbstractNetIO& transport, Side side) {
    const std::string_view input = transport.Input(side);
    if (input.empty())
        return kReadIncomplete;
    const bool fromServer = side == Side::Remote;
    m_sealed = false;
    if (input[0] != 0) {
        // Between two encrypting proxies nothing travels in clear once encryption is on.
        if (IsEncrypted() && fromServer)
            return kReadFailed;
        // A command line runs to its line feed, or is cut after kMaxLineBytes.
        const std::string_view head = input.substr(0, kMaxLineBytes);
        const size_t lf = head.find('\n');
        if (lf == std::string_view::npos && head.size() < kMaxLineBytes)
            return kReadIncomplete;
        const std::string line(head.substr(0, lf == std::string_view::npos ? head.size() : lf + 1));
        transport.ConsumeInput(side, line.size());
        m_text = true;
        m_line = fromServer ? line : TrimMSNFTPUsr(line);
        return kReadComplete;
    }
    if (input.size() < 3)
        return kReadIncomplete;
    const size_t size = static_cast<size_t>(static_cast<uint8_t>(input[1])) |
                        (static_cast<size_t>(static_cast<uint8_t>(input[2])) << 8);
    if (size > kMaxBlock)
        return kReadFailed;
    m_text = false;
    if (IsEncrypted() && fromServer) {
        if (input.size() < 4)
            return kReadIncomplete;
        const auto kind = static_cast<uint8_t>(input[3]);
        if (kind != static_cast<uint8_t>(Kind::Data) && kind != static_cast<uint8_t>(Kind::Command))
            return kReadFailed;
        if (input.size() < 4 + size)
            return kReadIncomplete;
        m_kind = static_cast<Kind>(kind);
        m_wire.assign(input.substr(4, size));
        transport.ConsumeInput(side, 4 + size);
        return kReadComplete;
    }
    if (input.size() < 3 + size)
        return kReadIncomplete;
    // The block as it came: its three-byte header and the data.
    m_wire.assign(input.substr(0, 3 + size));
    transport.ConsumeInput(side, 3 + size);
    return kReadComplete;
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
