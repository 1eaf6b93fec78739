#pragma once

#include "foundation/XMLWriter.h"

#include <memory>
#include <string>

namespace krel {

class CAbstractAsymKey;
class CSecureStorage;

// Writes keys as XML items: one bare item (the form kept in a registry value), a keyring file
// (secret and public keyring) or a single-key file. Each key becomes an element "item" with
// one child element per property (names in lower case, values as stored; the system's own
// keys carry their public key as upper-case hexadecimal of its DER bytes) and, when the key
// has a creation time, "date" with its local date as "%d/%m/%Y".
class CXMLKeyWriter : public CXMLWriter {
public:
    enum class Type : int {
        Item = 0,      // the items alone, compact
        Keyring = 1,   // "krel" with "secretKeyRing" and "publicKeyRing", indented
        SingleKey = 2, // "krel" with "singleKey", indented
    };
    enum class AddResult {
        Plain,      // written as a plain item
        Secured,    // sealed into a "securedItem"
        SealFailed, // sealing was asked for but failed: written plain, GetLastErrorText says why
    };

    // Seals with the user's secure storage, or with the one given (which must outlive the
    // writer).
    explicit CXMLKeyWriter(Type type, CSecureStorage* storage = nullptr);
    ~CXMLKeyWriter() override;

    // Appends the key's item; with secure set it is sealed with the secure storage.
    [[nodiscard]] AddResult AddKey(const CAbstractAsymKey& key, bool secure);
    // Text 372 with the secure storage's error after a failed sealing.
    const std::string& GetLastErrorText() const { return m_lastError; }

    std::string GetText() const override;
    // Written atomically; a file that holds a private key gets mode 0600.
    [[nodiscard]] bool SaveToFile(const std::string& path) const;

private:
    Type m_type;
    CXMLItem m_secretKeys;
    CXMLItem m_publicKeys;
    CXMLItem m_singleKeys;
    CSecureStorage* m_storage;
    std::unique_ptr<CSecureStorage> m_ownStorage;
    bool m_holdsPrivateKey = false;
    std::string m_lastError;
};

} // namespace krel
