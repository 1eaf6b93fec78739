#pragma once

// One unit of an MSNFTP stream: a command line ("VER MSNFTP\r\n", "FIL 1024\r\n", ...) or a
// data block (a zero byte, a 16-bit little-endian length of at most 32768, the data).
//
// Between two proxies that both encrypt (the "VER" exchange tells), every unit travels as an
// encrypted block with a four-byte header: zero, the 16-bit length, and a kind byte (1: an
// encrypted command line, 0: an encrypted data block). The content is packed with a CRC under
// the conversation's cipher; a data block carries its own three-byte header inside, and a data
// block too long to stay within 32768 bytes once packed is split into several before packing.

#include "session/Message.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace CryptoPP {
class BlockCipher;
class RandomNumberGenerator;
} // namespace CryptoPP

namespace krel {

class CMSNFTPMessage : public CBinaryMessage {
public:
    // Longest block on the wire, header excluded.
    static constexpr size_t kMaxBlock = 32768;
    enum class Kind : uint8_t { Data = 0, Command = 1 };

    // encrypted: while it points to true, blocks read from the server side carry the kind byte
    // (it is read at each read: encryption may begin between two reads of one unit object).
    explicit CMSNFTPMessage(const bool* encrypted = nullptr) : m_encrypted(encrypted) {}

    // Longest command line taken as one unit.
    static constexpr size_t kMaxLineBytes = 4096;
    // Bytes one read of a side asks for.
    static constexpr size_t kReceiveBytes = 64 * 1024;

    // Reads one unit: kReadComplete, kReadIncomplete while its bytes have not all come (they
    // wait in the side's input), kReadFailed. A block longer than 32768 bytes fails the read.
    int ReadFrom(CAbstractNetIO& transport, Side side) override;
    int WriteTo(CAbstractNetIO& transport, Side side) override;

    bool IsText() const { return m_text; }
    const std::string& Line() const { return m_line; }
    void SetLine(std::string line);
    // The bytes written for a block (headers included).
    const std::string& Wire() const { return m_wire; }
    // A plain data block of these bytes.
    void SetDataBlock(const std::string& data);
    bool IsEncrypted() const { return m_encrypted != nullptr && *m_encrypted; }

    // Client to server: the unit becomes one or more encrypted blocks. False without cipher.
    [[nodiscard]] bool Encrypt(const CryptoPP::BlockCipher* encryptor,
                               CryptoPP::RandomNumberGenerator& rng);
    // Server to client: an encrypted block becomes the command line or the plain data block it
    // carries. False when it was tampered with or its inner header does not fit.
    [[nodiscard]] bool Decrypt(const CryptoPP::BlockCipher* decryptor);

    // Largest data part of one plain block that still packs into kMaxBlock bytes with a cipher
    // of that block size (inner header and CRC included).
    static size_t MaxDataPerEncryptedBlock(size_t cipherBlockSize);

private:
    // A whole unit from the front of the side's input, or kReadIncomplete.
    int TakeUnit(CAbstractNetIO& transport, Side side);

    const bool* m_encrypted;
    bool m_text = false;
    std::string m_line;
    // Block mode: the bytes as they go on the wire; when read encrypted from the server, the
    // packed content (without its header).
    std::string m_wire;
    Kind m_kind = Kind::Data;
    bool m_sealed = false; // m_wire holds encrypted blocks with their headers
};

// The command line a client's "USR" is cut to when its cookie field has trailing non-digits:
// "USR " + account + " " + the leading digits; unchanged otherwise.
std::string TrimMSNFTPUsr(const std::string& line);

} // namespace krel
