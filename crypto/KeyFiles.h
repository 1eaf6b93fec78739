#pragma once

// Key files, as the keyring imports and exports them: a keyring file (the secret keyring, then
// the public keyring) or a file of single keys, in the key XML of CXMLKeyReader and
// CXMLKeyWriter. The keyring (CKrelDoc) shows what goes wrong; the policy (CKeyPolicy) decides
// what joins the keyring.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace krel {

class CAbstractAsymKey;
class CKeyManagerSource;

// The largest key file read: an exported keyring of tens of thousands of keys (a key takes about
// 1 KB), far more than the 4 MiB of other XML documents.
inline constexpr std::size_t kMaxKeyFileBytes = 32u << 20;

// Results of reading a key file: 0 or the id of the text to show.
enum KeyFileResult : int {
    kKeyFileOk = 0,
    kKeyFileCannotOpen = 163, // "Unable to open selected file."
    kKeyFileInvalid = 164,    // "Not a valid Krel keys file."
    kKeyFileWriteError = 157, // "Write error"
};

// What a key file holds.
struct KeyFileContents {
    int result = kKeyFileOk; // a KeyFileResult
    // Secret keyring, public keyring, then single keys, in the file's order; none unless Ok.
    std::vector<std::unique_ptr<CAbstractAsymKey>> keys;
    bool keyringFile = false; // a keyring section was there
    // Why a sealed key could not be opened (the secure store's text), for the caller to show.
    std::string sealError;
};

// Reads a key file (the key managers make the keys of plug-ins). Cannot open: a file that cannot
// be read or parsed, or is larger than kMaxKeyFileBytes; invalid: a secret keyring entry without
// a private key, or a public keyring entry with one.
[[nodiscard]] KeyFileContents ReadKeyFile(const std::string& path, CKeyManagerSource* keyManagers);

// How writing a key file ended: a KeyFileResult, and why a key could not be sealed.
struct KeyFileWritten {
    int result = kKeyFileOk;
    std::string sealError;
};

// Writes a file of one key: a write error for a key that may not be exported or a file that
// cannot be written. Its private key is sealed when the setting SecureKeyExportation says so.
[[nodiscard]] KeyFileWritten ExportKeyFile(const std::string& path, const CAbstractAsymKey& key);
// Writes a keyring file of the keys (each item sealed when SecureKeyExportation says so).
[[nodiscard]] KeyFileWritten
ExportKeyringFile(const std::string& path,
                  const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys);

} // namespace krel
