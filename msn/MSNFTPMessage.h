#pragma once

// One unit of an MSNFTP stream: a command line ("VER MSNFTP\r\n", "FIL 1024\r\n", ...) or data
// blocks (each a zero byte, a 16-bit little-endian length of at most 32768, the data).
//
// Between two proxies that both encrypt (the "VER" exchange tells), every block and line
// travels as an encrypted block with a four-byte header: zero, the 16-bit length, and a kind
// byte (1: an encrypted command line, 0: an encrypted data block). The content is packed with a
// CRC under the conversation's cipher; a data block carries its own three-byte header inside,
// and a data block too long to stay within 32768 bytes once packed is split into several before
// packing.
//
// The data blocks that have come whole one after the other are taken as one unit (a run of at
// most kMaxRunBytes, or one block of any size): a file moves through the proxy a run at a time,
// not a block at a time. The blocks themselves stay as the sender made them: each is sealed and
// opened on its own, and the receiving client gets the same blocks.

#include "session/Message.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // Most bytes of one run of blocks (headers included): a block of the largest size alone.
    static constexpr size_t kMaxRunBytes = 4 + kMaxBlock;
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
    // The bytes written for the blocks (headers included); as read from an encrypting peer, its
    // encrypted blocks.
    std::string_view Wire() const { return {m_bytes.get(), m_size}; }
    // A plain data block of these bytes.
    void SetDataBlock(std::string_view data);
    bool IsEncrypted() const { return m_encrypted != nullptr && *m_encrypted; }

    // Client to server: the unit becomes encrypted blocks. False without cipher.
    [[nodiscard]] bool Encrypt(const CryptoPP::BlockCipher* encryptor,
                               CryptoPP::RandomNumberGenerator& rng);
    // Server to client: encrypted blocks read from the peer become the command line or the plain
    // data blocks they carry. False when one was tampered with or its inner header does not fit.
    [[nodiscard]] bool Decrypt(const CryptoPP::BlockCipher* decryptor);

    // Largest data part of one plain block that still packs into kMaxBlock bytes with a cipher
    // of that block size (inner header and CRC included).
    static size_t MaxDataPerEncryptedBlock(size_t cipherBlockSize);

private:
    // What the block bytes hold.
    enum class Form : uint8_t {
        Plain,     // data blocks with their three-byte headers
        Sealed,    // encrypted blocks with their four-byte headers, read from the peer
        SealedOut, // encrypted blocks made here, to be written
    };

    // A whole unit from the front of the side's input, or kReadIncomplete.
    int TakeUnit(CAbstractNetIO& transport, Side side);
    // Room for size bytes, whose former contents are not kept; every byte is written before it
    // is read, so none is cleared first.
    char* Reserve(size_t size);
    void SetBytes(std::string_view bytes);

    const bool* m_encrypted;
    bool m_text = false;
    std::string m_line;
    std::unique_ptr<char[]> m_bytes;
    size_t m_size = 0;
    size_t m_capacity = 0;
    Form m_form = Form::Plain;
    Kind m_kind = Kind::Data; // of encrypted blocks read from the peer
};

// The command line a client's "USR" is cut to when its cookie field has trailing non-digits:
// "USR " + account + " " + the leading digits; unchanged otherwise.
std::string TrimMSNFTPUsr(const std::string& line);

} // namespace krel
