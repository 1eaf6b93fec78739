// A crypto-accessor test plug-in that exercises the crypto service table. When the host hands it
// the table, it reads its tasks from the folder named by KREL_TEST_ACCESSOR_DIR and writes what
// the table answered to results.txt there, one "word values..." line each:
//
//   rsa.txt       lines "n HEX", "e HEX", "d HEX", "p HEX", "q HEX", "u HEX": a key is built from
//                 them ("RSA" both for encryption and signature)   -> "cipher NAME", "open 0|1"
//   oaep.b64      a message encrypted to that key with OAEP       -> "decrypted HEX"
//   message.txt   a message                                        -> "signature BASE64",
//                                                                     "encrypted BASE64"
//   hashes.txt    hash names, one a line, over data.bin            -> "hash NAME HEX"
//   integers.txt  hexadecimal numbers, one a line                  -> "integer HEX openpgp HEX
//                                                                     der HEX default HEX back 0|1"
//   always        the session ciphers' packed and chained forms    -> "packed NAME 0|1",
//                                                                     "chained NAME LENGTH 0|1"

#include "crypto/KrelCryptoAccessor.h"
#include "crypto/KrelCryptoInterface.h"

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

namespace {

using namespace krel;
using CryptoPP::Integer;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

Integer FromHex(const std::string& hex) {
    return Integer(("0x" + hex).c_str());
}

class Accessor final : public CKrelCryptoAccessor {
public:
    void SetCryptoInterface(CKrelCryptoInterface* table) override {
        const char* dir = std::getenv("KREL_TEST_ACCESSOR_DIR");
        if (table == nullptr || dir == nullptr)
            return;
        m_dir = dir;
        m_out.open(m_dir + "/results.txt");
        Keys(*table);
        Hashes(*table);
        SessionCiphers(*table);
        Integers(*table);
    }
    std::string GetName() const override { return "Accessor"; }
    bool Start() override { return true; }
    bool Stop() override { return true; }

private:
    void Keys(CKrelCryptoInterface& table) {
        std::map<std::string, Integer> numbers;
        for (const std::string& line : Lines(m_dir + "/rsa.txt")) {
            const size_t blank = line.find(' ');
            numbers[line.substr(0, blank)] = FromHex(line.substr(blank + 1));
        }
        if (numbers.size() != 6)
            return;
        const std::vector<const Integer*> publicNumbers{&numbers["n"], &numbers["e"]};
        const std::vector<const Integer*> privateNumbers{&numbers["d"], &numbers["p"],
                                                         &numbers["q"], &numbers["u"]};
        const auto key = table.BuildKey("OpenSSL key", "peer@example.com", "MSN", 2, 1700000000,
                                        0x1234, "RSA", "RSA", publicNumbers, publicNumbers,
                                        privateNumbers, privateNumbers, "secret");
        if (!key)
            return;
        m_out << "cipher " << key->GetCipher() << "\n";
        m_out << "open " << key->IsOpen() << "\n";

        std::string plain(1024, '\0');
        size_t length = 0;
        if (table.DecryptFromBase64(key.get(), ReadText(m_dir + "/oaep.b64"), plain.data(),
                                    plain.size(), &length))
            m_out << "decrypted " << Hex(plain.substr(0, length)) << "\n";

        const std::string message = ReadText(m_dir + "/message.txt");
        m_out << "signature " << table.SignToBase64(key.get(), message) << "\n";
        m_out << "encrypted " << table.EncryptToBase64(key.get(), message) << "\n";
    }

    void Hashes(CKrelCryptoInterface& table) {
        const std::string data = ReadText(m_dir + "/data.bin");
        for (const std::string& name : Lines(m_dir + "/hashes.txt")) {
            std::string digest;
            if (table.HashOnce(name, data, &digest))
                m_out << "hash " << name << " " << Hex(digest) << "\n";
        }
    }

    void SessionCiphers(CKrelCryptoInterface& table) {
        const std::string text = "a chat text that is longer than two blocks of any cipher";
        for (const char* name : {"AES-128", "Twofish-128", "CAST-128", "Serpent-128", "3DES-128"}) {
            std::string key(16, '\0');
            table.RandomBytes(key.data(), key.size(), true);
            // A text is packed with its terminating zero and the CRC, and cut there again.
            std::string buffer = text + '\0';
            const bool packed = table.PackSymmetric(name, key, buffer, true) &&
                                buffer.find(text) == std::string::npos &&
                                table.UnpackSymmetric(name, key, buffer, TextMode::CutAtZero) &&
                                buffer == text;
            m_out << "packed " << name << " " << packed << "\n";
            for (const size_t length :
                 {size_t{1}, size_t{5}, size_t{8}, size_t{16}, size_t{21}, size_t{33}}) {
                std::string buffer = text.substr(0, length);
                // (A single byte may encrypt to itself under a random key.)
                const bool ok = table.EncryptChained(name, key, buffer.data(), buffer.size()) &&
                                (length < 4 || buffer != text.substr(0, length)) &&
                                table.DecryptChained(name, key, buffer.data(), buffer.size()) &&
                                buffer == text.substr(0, length);
                m_out << "chained " << name << " " << length << " " << ok << "\n";
            }
        }
    }

    void Integers(CKrelCryptoInterface& table) {
        for (const std::string& hex : Lines(m_dir + "/integers.txt")) {
            const Integer value = FromHex(hex);
            const auto openPgp = table.IntegerToBytes(&value, "OpenPGP");
            const auto der = table.IntegerToBytes(&value, "DER");
            const auto plain = table.IntegerToBytes(&value, "default");
            if (!openPgp || !der || !plain)
                continue;
            bool back = true;
            for (const auto& [bytes, encoding] :
                 {std::pair{*openPgp, "openpgp"}, std::pair{*der, "BER"},
                  std::pair{*plain, "Default"}}) {
                Integer* decoded = table.BytesToInteger(bytes, encoding).release();
                back = back && decoded != nullptr && *decoded == value;
                table.DeleteObject(decoded);
            }
            m_out << "integer " << hex << " openpgp " << Hex(*openPgp) << " der " << Hex(*der)
                  << " default " << Hex(*plain) << " back " << back << "\n";
        }
    }

    std::string m_dir;
    std::ofstream m_out;
};

} // namespace

KREL_PLUGIN_EXPORT float KrelCryptoAccessor_GetVersion() {
    return krel::kKrelCryptoAccessorVersion;
}
KREL_PLUGIN_EXPORT krel::CKrelCryptoAccessor* KrelCryptoAccessor_CreateInstancePtr() {
    return new Accessor;
}
