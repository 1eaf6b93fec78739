#include "msn/MSNFTPMessage.h"

#include "crypto/CryptoHelpers.h"

#include <algorithm>
#include <cryptopp/cryptlib.h>
#include <cstring>

namespace krel {
namespace {

constexpr size_t kPlainHeader = 3;
constexpr size_t kSealedHeader = 4;

void WriteBlockHeader(char* at, size_t length) {
    at[0] = '\0';
    at[1] = static_cast<char>(length & 0xff);
    at[2] = static_cast<char>((length >> 8) & 0xff);
}

size_t BlockLength(std::string_view bytes) {
    return static_cast<size_t>(static_cast<uint8_t>(bytes[1])) |
           (static_cast<size_t>(static_cast<uint8_t>(bytes[2])) << 8);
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

char* CMSNFTPMessage::Reserve(size_t size) {
    if (size > m_capacity) {
        m_bytes.reset(new char[size]);
        m_capacity = size;
    }
    m_size = size;
    return m_bytes.get();
}

void CMSNFTPMessage::SetBytes(std::string_view bytes) {
    if (!bytes.empty())
        std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
    else
        m_size = 0;
}

void CMSNFTPMessage::SetLine(std::string line) {
    m_text = true;
    m_line = std::move(line);
    m_size = 0;
    m_form = Form::Plain;
}

void CMSNFTPMessage::SetDataBlock(std::string_view data) {
    m_text = false;
    m_line.clear();
    char* at = Reserve(kPlainHeader + data.size());
    WriteBlockHeader(at, data.size());
    if (!data.empty())
        std::memcpy(at + kPlainHeader, data.data(), data.size());
    m_form = Form::Plain;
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
        SetLine(fromServer ? line : TrimMSNFTPUsr(line));
        return kReadComplete;
    }
    // Blocks: encrypted ones from an encrypting peer carry the kind byte in their header.
    const bool sealed = IsEncrypted() && fromServer;
    const size_t headerSize = sealed ? kSealedHeader : kPlainHeader;
    // The whole blocks at the front, up to the first one that is not a data block or has not
    // all come, as long as the run stays within kMaxRunBytes (the first block always counts).
    size_t run = 0;
    Kind kind = Kind::Data;
    while (run < input.size()) {
        const std::string_view rest = input.substr(run);
        if (rest[0] != 0 || rest.size() < 3)
            break;
        // A block that fails the read ends the run before it; the next read fails on it.
        const size_t size = BlockLength(rest);
        if (size > kMaxBlock) {
            if (run > 0)
                break;
            return kReadFailed;
        }
        if (sealed) {
            if (rest.size() < kSealedHeader)
                break;
            const auto byte = static_cast<uint8_t>(rest[3]);
            if (byte != static_cast<uint8_t>(Kind::Data) &&
                byte != static_cast<uint8_t>(Kind::Command)) {
                if (run > 0)
                    break;
                return kReadFailed;
            }
            // A line stands alone.
            if (byte == static_cast<uint8_t>(Kind::Command) && run > 0)
                break;
            kind = static_cast<Kind>(byte);
        }
        const size_t total = headerSize + size;
        if (rest.size() < total || (run > 0 && run + total > kMaxRunBytes))
            break;
        run += total;
        if (kind == Kind::Command)
            break;
    }
    if (run == 0)
        return kReadIncomplete;
    m_text = false;
    m_line.clear();
    m_kind = kind;
    m_form = sealed ? Form::Sealed : Form::Plain;
    SetBytes(input.substr(0, run));
    transport.ConsumeInput(side, run);
    return kReadComplete;
}

int CMSNFTPMessage::WriteTo(CAbstractNetIO& transport, Side side) {
    const std::string_view bytes = m_text ? std::string_view(m_line) : Wire();
    if (bytes.empty())
        return 1;
    return side == Side::Local ? transport.WriteLocal(bytes.data(), bytes.size())
                               : transport.WriteRemote(bytes.data(), bytes.size());
}

bool CMSNFTPMessage::Encrypt(const CryptoPP::BlockCipher* encryptor,
                             CryptoPP::RandomNumberGenerator& rng) {
    if (encryptor == nullptr || (!m_text && m_form != Form::Plain))
        return false;
    const size_t b = encryptor->BlockSize();
    const size_t step = MaxDataPerEncryptedBlock(b);
    if (step == 0)
        return false;
    // What to seal, in order: the line with its terminating zero, or each block (its own header
    // included), a block too long to stay within kMaxBlock once packed in pieces of step bytes:
    // visit(at, size, offset, n) for the n data bytes at offset of the block of size data bytes
    // at `at` (n == size: the whole block, as it is).
    const std::string_view plain = m_text ? std::string_view() : Wire();
    const auto forEachPiece = [&](const auto& visit) {
        for (size_t at = 0; at < plain.size();) {
            if (plain.size() - at < kPlainHeader)
                return false;
            const size_t size = BlockLength(plain.substr(at));
            if (plain[at] != 0 || size > kMaxBlock || plain.size() - at - kPlainHeader < size)
                return false;
            size_t offset = 0;
            do {
                const size_t n = std::min(step, size - offset);
                visit(at, size, offset, n);
                offset += n;
            } while (offset < size);
            at += kPlainHeader + size;
        }
        return true;
    };
    size_t total = 0;
    if (m_text) {
        total = kSealedHeader + PackedLength(b, m_line.size() + 1, true);
    } else {
        const bool whole = forEachPiece([&](size_t, size_t, size_t, size_t n) {
            total += kSealedHeader + PackedLength(b, kPlainHeader + n, true);
        });
        if (!whole || total == 0)
            return false;
    }

    std::unique_ptr<char[]> out(new char[total]);
    size_t used = 0;
    const auto seal = [&](const char* content, size_t length, Kind kind) {
        const size_t packed = PackedLength(b, length, true);
        WriteBlockHeader(out.get() + used, packed);
        out[used + 3] = static_cast<char>(kind);
        PackCipherBlocksTo(*encryptor, rng, content, length, true, out.get() + used + 4);
        used += kSealedHeader + packed;
    };
    if (m_text) {
        std::string content = m_line;
        content.push_back('\0');
        seal(content.data(), content.size(), Kind::Command);
    } else {
        std::string piece;
        (void)forEachPiece([&](size_t at, size_t size, size_t offset, size_t n) {
            if (n == size) {
                seal(plain.data() + at, kPlainHeader + size, Kind::Data);
                return;
            }
            piece.resize(kPlainHeader + n);
            WriteBlockHeader(piece.data(), n);
            std::memcpy(piece.data() + kPlainHeader, plain.data() + at + kPlainHeader + offset, n);
            seal(piece.data(), piece.size(), Kind::Data);
        });
    }
    // Every packed block was checked against kMaxBlock by the step.
    m_text = false;
    m_line.clear();
    m_bytes = std::move(out);
    m_size = m_capacity = total;
    m_form = Form::SealedOut;
    return true;
}

bool CMSNFTPMessage::Decrypt(const CryptoPP::BlockCipher* decryptor) {
    if (decryptor == nullptr || m_text || m_form != Form::Sealed)
        return false;
    char* bytes = m_bytes.get();
    if (m_kind == Kind::Command) {
        if (m_size < kSealedHeader)
            return false;
        std::string content(bytes + kSealedHeader, m_size - kSealedHeader);
        if (!UnpackCipherBlocks(decryptor, content, true, TextMode::CutAtZero) || content.empty())
            return false;
        SetLine(std::move(content));
        return true;
    }
    // Each block is opened where it is and its inner block moved to the end of those before it
    // (never past its own start). What a refused block leaves there is never written.
    const size_t perBlock = decryptor->BlockSize() - 2;
    size_t kept = 0;
    for (size_t at = 0; at < m_size;) {
        if (m_size - at < kSealedHeader)
            return false;
        const size_t size = BlockLength(std::string_view(bytes + at, m_size - at));
        if (m_size - at - kSealedHeader < size)
            return false;
        char* content = bytes + at + kSealedHeader;
        const auto payload = UnpackCipherBlocksInPlace(*decryptor, content, size, true);
        if (!payload)
            return false;
        // The inner block is written to the client as it is: its header must describe it, and
        // what follows it can only be the packing's fill and CRC, less than one more block.
        if (*payload < kPlainHeader || content[0] != '\0')
            return false;
        const size_t declared = BlockLength(std::string_view(content, *payload));
        const size_t used = kPlainHeader + declared + 4;
        if (declared > kMaxBlock || used > *payload || *payload - used >= perBlock)
            return false;
        std::memmove(bytes + kept, content, kPlainHeader + declared);
        kept += kPlainHeader + declared;
        at += kSealedHeader + size;
    }
    m_size = kept;
    m_form = Form::Plain;
    return true;
}

} // namespace krel
