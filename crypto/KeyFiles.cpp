/*
 * Reads and writes key files through the key XML reader and writer. Reading takes the secret
 * keyring section, the public keyring section and then the single keys. A keyring entry whose
 * private key does not match its section rejects the whole file. Writing seals private keys when
 * the export setting asks, and a seal failure is reported without stopping the write.
 */
#include "crypto/KeyFiles.h"

#include "crypto/AbstractAsymKey.h"
#include "crypto/XMLKeyReader.h"
#include "crypto/XMLKeyWriter.h"
#include "foundation/ConfigManager.h"
#include "foundation/SettingsKeys.h"

namespace krel {

KeyFileContents ReadKeyFile(const std::string& path, CKeyManagerSource* keyManagers) {
    KeyFileContents contents;
    CXMLKeyReader reader(keyManagers);
    reader.SetSourceLimit(kMaxKeyFileBytes);
    if (reader.Load(path) != kXMLOk) {
        contents.result = kKeyFileCannotOpen;
        return contents;
    }
    std::vector<std::unique_ptr<CAbstractAsymKey>> found;
    bool keyring = false;
    for (const auto section :
         {CXMLKeyReader::Section::SecretKeys, CXMLKeyReader::Section::PublicKeys}) {
        for (auto& key : reader.ReadSection(section)) {
            keyring = true;
            // A mismatch returns with no keys at all, not even those already read.
            if (key->HasPrivateKey() != (section == CXMLKeyReader::Section::SecretKeys)) {
                contents.result = kKeyFileInvalid;
                return contents;
            }
            found.push_back(std::move(key));
        }
    }
    // Single keys are taken whether or not they hold a private key, and they do not mark the file
    // as a keyring.
    for (auto& key : reader.ReadSection(CXMLKeyReader::Section::SingleKeys))
        found.push_back(std::move(key));
    contents.sealError = reader.GetLastErrorText();
    contents.keys = std::move(found);
    contents.keyringFile = keyring;
    return contents;
}

KeyFileWritten ExportKeyFile(const std::string& path, const CAbstractAsymKey& key) {
    KeyFileWritten written;
    if (!key.IsExportable()) {
        written.result = kKeyFileWriteError;
        return written;
    }
    CXMLKeyWriter writer(CXMLKeyWriter::Type::SingleKey);
    // A key without a private key is never sealed, whatever the setting.
    const bool secure = GetIntSetting(SecureKeyExportation) != 0 && key.HasPrivateKey();
    if (writer.AddKey(key, secure) == CXMLKeyWriter::AddResult::SealFailed)
        written.sealError = writer.GetLastErrorText();
    // A seal failure still writes the file; the result says only whether saving worked.
    written.result = writer.SaveToFile(path) ? kKeyFileOk : kKeyFileWriteError;
    return written;
}

KeyFileWritten ExportKeyringFile(const std::string& path,
                                 const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys) {
    KeyFileWritten written;
    CXMLKeyWriter writer(CXMLKeyWriter::Type::Keyring);
    const bool secure = GetIntSetting(SecureKeyExportation) != 0;
    bool sealFailed = false;
    for (const auto& key : keys)
        sealFailed =
            writer.AddKey(*key, secure) == CXMLKeyWriter::AddResult::SealFailed || sealFailed;
    if (sealFailed)
        written.sealError = writer.GetLastErrorText();
    written.result = writer.SaveToFile(path) ? kKeyFileOk : kKeyFileWriteError;
    return written;
}

} // namespace krel
