/*
 * Implements the system's own asymmetric key on top of the base attribute store, with key texts
 * and counters in Properties and derived values in Status. Construction fills the properties and
 * installs read hooks that compute the OpenPGP identities and the modulus size on demand. When a
 * public text is present, construction also runs CheckAndComplete, which works out the size, the
 * fingerprints and, if it is unknown, the identifier. The private text stays Twofish-encrypted in
 * "prvkey"; Open decrypts it into m_openPrivateKey, which Sign and Decrypt need, while Encrypt and
 * Verify use only the public text. Saving writes the key's XML item under a registry value name
 * built from the identifier and the email.
 */
#include "crypto/KrelKey.h"

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/HashToHex.h"
#include "crypto/XMLKeyWriter.h"
#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/Utilities.h"
#include "platform/Registry.h"
#include "platform/SecureWipe.h"

#include <array>
#include <cinttypes>
#include <cryptopp/integer.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>
#include <cstdio>
#include <ctime>

namespace krel {
namespace {

using Type = CAttributes::e_types;

// Names this key adds to the base's.
constexpr const char* kCount = "count";
constexpr const char* kSize = "size";
constexpr const char* kPGPFlags = "PGPFlags";
constexpr const char* kSignerCreationDate = "signerCreationDate";
constexpr const char* kPGPEncrypterId = "PGPEncrypterId";
constexpr const char* kPGPEncrypterHash = "PGPEncrypterHash";
constexpr const char* kPGPSignerId = "PGPSignerId";
constexpr const char* kPGPSignerHash = "PGPSignerHash";
constexpr const char* kElGamalModulusSize = "ElGamalModulusSize";

// Default OpenPGP algorithm bytes (from the lowest byte: encrypter algorithm, version,
// signer algorithm, version): RSA 1, 4, 1, 4; ElGamal/DSA 16, 4, 17, 4.
constexpr uint32_t kRsaPGPFlags = 67175425;
constexpr uint32_t kElGamalDsaPGPFlags = 68224016;

// The Twofish cipher of a password: its first 32 bytes, zero-filled, are the key.
BlockCipherPtr PasswordCipher(std::string_view password, bool encrypt) {
    std::array<uint8_t, 32> key{};
    // A password longer than 32 bytes is cut to 32; a shorter one is padded with zeros, so "abc"
    // gives the bytes a, b, c followed by 29 zeros.
    std::copy_n(password.begin(), std::min(password.size(), key.size()), key.begin());
    BlockCipherPtr cipher = CreateBlockCipherByName("Twofish", encrypt, key.data(), key.size());
    // Only the local key copy is wiped; a null cipher is passed back, and every caller checks for
    // it.
    CryptoPP::SecureWipeBuffer(key.data(), key.size());
    return cipher;
}

// A text that is wiped when it goes.
struct Secret {
    std::string text;
    ~Secret() { SecureWipeText(text); }
};

bool IsWildcard(std::string_view text) {
    return text.empty() || text == "*";
}

// The OpenPGP version 4 fingerprint and key ID of a public key given by its integers.
struct PGPIdentity {
    std::string hash;
    uint64_t id = 0;
};

PGPIdentity MakePGPIdentity(uint32_t creationTime, uint8_t algorithm,
                            const std::vector<CryptoPP::Integer>& integers) {
    std::string body;
    // This is the body of a version 4 public key packet: the version byte, the creation time as
    // four big-endian bytes, the algorithm byte, then one MPI per integer.
    body += '\x04';
    for (int shift = 24; shift >= 0; shift -= 8)
        body += static_cast<char>(creationTime >> shift);
    body += static_cast<char>(algorithm);
    for (const CryptoPP::Integer& value : integers) {
        // Each MPI is its bit count as two big-endian bytes followed by the minimal big-endian
        // magnitude; 65537, for example, gives 00 11 and then 01 00 01.
        const unsigned bits = value.BitCount();
        body += static_cast<char>(bits >> 8);
        body += static_cast<char>(bits);
        std::string magnitude(value.MinEncodedSize(), '\0');
        value.Encode(reinterpret_cast<CryptoPP::byte*>(magnitude.data()), magnitude.size());
        body += magnitude;
    }
    std::string packet;
    // Hashing the body behind 0x99 and a two-byte length follows the OpenPGP version 4 fingerprint
    // rule.
    packet += '\x99';
    packet += static_cast<char>(body.size() >> 8);
    packet += static_cast<char>(body.size());
    packet += body;
    PGPIdentity identity;
    identity.hash = HashStringToHex(packet, ' ');
    const std::string hex = HashStringToHex(packet);
    // The key ID is the last 16 hex digits of the digest text without separators, which are its
    // low 64 bits.
    identity.id = ParseHexU64(std::string_view(hex).substr(hex.size() - 16));
    return identity;
}

} // namespace

std::string ProtectPrivateText(std::string_view clearText, std::string_view password) {
    const BlockCipherPtr cipher = PasswordCipher(password, true);
    if (!cipher)
        return {};
    // The Secret wipes the buffer, which holds the clear text until EncryptBufferBlocks overwrites
    // it in place.
    Secret buffer{std::string(clearText)};
    EncryptBufferBlocks(cipher.get(), buffer.text.data(), buffer.text.size());
    return Base64Encode(buffer.text);
}

std::optional<std::string> UnprotectPrivateText(std::string_view storedText,
                                                std::string_view password) {
    std::string bytes = Base64Decode(storedText);
    // An undecodable text gives no bytes and is rejected before any cipher is made.
    if (bytes.empty())
        return std::nullopt;
    const BlockCipherPtr cipher = PasswordCipher(password, false);
    if (!cipher)
        return std::nullopt;
    DecryptBufferBlocks(cipher.get(), bytes.data(), bytes.size());
    return bytes;
}

std::string PublicKeyMaterial(std::string_view publicText) {
    return DecodePublicKeyText(publicText);
}

// A key of the default fields, made once: the attribute maps of every other such key are copies
// of its own (a keyring reads thousands of keys into such keys). Never destroyed: a thread may
// still make a key while the program exits.
const CKrelKey& CKrelKey::Blank() {
    // The key is built from default Fields, whose public text is empty, so building it never runs
    // CheckAndComplete.
    static const auto* blank = [] {
        auto* key = new CKrelKey(Fields{});
        key->Status().InternNames();
        key->Properties().InternNames();
        return key;
    }();
    return *blank;
}

CKrelKey::CKrelKey() : CAbstractAsymKey(Blank().Status(), Blank().Properties()) {
    // The copied attribute maps still carry Blank's hook context, so the hooks must be pointed at
    // this key before anything reads them.
    PointHooksHere();
    Properties().SetTime(keyattr::kCreationDate, static_cast<uint64_t>(std::time(nullptr)));
}

CKrelKey::CKrelKey(std::string_view email, std::string_view publicKey,
                   std::optional<std::string_view> encryptedPrivateKey, uint64_t creationTime,
                   int storageState) {
    Fields fields;
    fields.email = email;
    fields.publicKey = publicKey;
    if (encryptedPrivateKey)
        fields.encryptedPrivateKey = std::string(*encryptedPrivateKey);
    fields.creationTime = creationTime;
    fields.storageState = storageState;
    Initialize(fields);
}

CKrelKey::CKrelKey(const Fields& fields) {
    Initialize(fields);
}

// The copy takes over m_completionPending, so a copy made while completion is still deferred
// completes on its own first read.
CKrelKey::CKrelKey(const CKrelKey& other)
    : CAbstractAsymKey(other), m_openPrivateKey(other.m_openPrivateKey),
      m_storedNameForm(other.m_storedNameForm), m_completionPending(other.m_completionPending),
      m_storageError(other.m_storageError) {
    // The hooks came with the attributes; they work on the key they are given.
    PointHooksHere();
}

CKrelKey::~CKrelKey() {
    SecureWipeText(m_openPrivateKey);
}

void CKrelKey::Initialize(const Fields& fields) {
    using namespace keyattr;
    CAttributes& p = Properties();
    // These names are declared with their types but no value, so the typed setters that follow
    // store values of a known type.
    p.Set(kCount, Type::ULong, nullptr);
    p.Set(kSize, Type::ULong, nullptr);
    p.Set(kPGPFlags, Type::UInt, nullptr);
    p.Set(kSignerCreationDate, Type::Time, nullptr);
    p.SetString(kEmail, fields.email.c_str());
    p.SetString(kPubKey, fields.publicKey.c_str());
    p.SetString(kPrvKey, fields.encryptedPrivateKey ? fields.encryptedPrivateKey->c_str() : "");
    p.SetTime(kCreationDate, fields.creationTime);
    p.SetString(kName, fields.name.c_str());
    p.SetString(kCipher, fields.cipher.c_str());
    p.SetULong(kSize, fields.size);
    p.SetInt64(kId, fields.id);
    p.SetULong(kTrust, fields.trust);
    p.SetULong(kCount, fields.count);
    p.SetString(kService, fields.service.c_str());
    p.SetUInt(kDefault, 0);
    // SetStorageState runs before the hooks are installed and before completion, so its write goes
    // through no hook of this key.
    SetStorageState(fields.storageState);
    InstallComputedAttributes();
    // Without a public text there is nothing to decode, so the key stays uncompleted, as Blank
    // does.
    if (!fields.publicKey.empty())
        CheckAndComplete();
}

void CKrelKey::PointHooksHere() {
    Status().SetHookContext(this);
    Properties().SetHookContext(this);
}

void CKrelKey::InstallComputedAttributes() {
    PointHooksHere();
    CAttributes& status = Status();
    const auto hook = [](void* context, const std::string& name, Type* type, std::string& value,
                         bool, CAttributes::HookDirection direction) -> int {
        // Computed from the key: never written.
        if (direction == CAttributes::HookWrite)
            return 0;
        const auto* key = static_cast<const CKrelKey*>(context);
        const bool signer = NamesEqual(name, kPGPSignerId) || NamesEqual(name, kPGPSignerHash);
        const bool wantsId = NamesEqual(name, kPGPEncrypterId) || NamesEqual(name, kPGPSignerId);
        if (NamesEqual(name, kElGamalModulusSize)) {
            // ElGamalModulusSize is the modulus length in bytes; a scheme whose encryptor exposes
            // no "Modulus" returns 0 for it.
            const BaseAsymCipherEntry* entry = key->Scheme({});
            const auto encryptor = entry ? entry->CreateEncryptor(key->GetPubKey()) : nullptr;
            CryptoPP::Integer modulus;
            if (!encryptor || !encryptor->GetMaterial().GetValue("Modulus", modulus))
                return 0;
            *type = Type::UInt;
            value = std::to_string(modulus.ByteCount());
            return 1;
        }
        const std::string cipher = key->GetCipher();
        const bool rsa = NamesEqual(cipher, "RSA") || NamesEqual(cipher, "RSA/RSA");
        const bool elGamal = NamesEqual(cipher, "ElGamal/DSA");
        if (!rsa && !elGamal) {
            // Other schemes have no OpenPGP form: the key's own hash and identifier stand in.
            CAttributes::e_types found;
            // Id names copy the property "id" with its type, and hash names copy the status
            // "hash".
            const bool present = wantsId ? key->Properties().Get(keyattr::kId, found, value)
                                         : key->Status().Get(keyattr::kHash, found, value);
            if (!present)
                return 0;
            *type = found;
            return 1;
        }
        uint32_t flags = 0;
        // Without a stored PGPFlags value, the scheme's default bytes are used.
        key->Properties().GetUInt(kPGPFlags, flags, rsa ? kRsaPGPFlags : kElGamalDsaPGPFlags);
        // The signer takes the third byte and the encrypter the lowest one. With the ElGamal/DSA
        // default 0x04110410, for example, the signer gets 0x11 (17) and the encrypter gets 0x10
        // (16).
        const auto algorithm = static_cast<uint8_t>(signer ? flags >> 16 : flags);
        const BaseAsymCipherEntry* entry = key->Scheme({});
        if (entry == nullptr)
            return 0;
        std::unique_ptr<CryptoPP::PublicKeyAlgorithm> publicKey;
        if (signer)
            publicKey = entry->CreateVerifier(key->GetPubKey());
        else
            publicKey = entry->CreateEncryptor(key->GetPubKey());
        if (!publicKey)
            return 0;
        // The integers follow the OpenPGP key packet order: RSA n, e; DSA p, q, g, y; ElGamal p,
        // g, y. Any integer that the key object cannot supply ends the read with 0.
        std::vector<const char*> names;
        if (rsa)
            names = {"Modulus", "PublicExponent"};
        else if (signer)
            names = {"Modulus", "SubgroupOrder", "SubgroupGenerator", "PublicElement"};
        else
            names = {"Modulus", "SubgroupGenerator", "PublicElement"};
        std::vector<CryptoPP::Integer> integers(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            if (!publicKey->GetMaterial().GetValue(names[i], integers[i]))
                return 0;
        uint64_t created = key->GetCreationDate();
        if (signer)
            key->Properties().GetTime(kSignerCreationDate, created, created);
        const PGPIdentity identity =
            MakePGPIdentity(static_cast<uint32_t>(created), algorithm, integers);
        if (wantsId) {
            char text[24];
            // The identifier is written as 16 lowercase hex digits, zero-padded and typed Int64.
            std::snprintf(text, sizeof text, "%016" PRIx64, identity.id);
            *type = Type::Int64;
            value = text;
        } else {
            *type = Type::String;
            value = identity.hash;
        }
        return 1;
    };
    for (const char* name :
         {kPGPEncrypterId, kPGPEncrypterHash, kPGPSignerId, kPGPSignerHash, kElGamalModulusSize})
        status.SetHook(name, hook);

    // The sizes and fingerprints of a key completed later are worked out on their first read.
    const auto completion = [](void* context, const std::string&, Type* type, std::string& value,
                               bool, CAttributes::HookDirection direction) -> int {
        // Unlike the computed hook, it returns 1 on a write, because CheckAndComplete itself
        // stores these very names.
        if (direction == CAttributes::HookWrite)
            return 1;
        // CompleteIfPending clears the flag before completing, so the writes and reads inside
        // CheckAndComplete do not trigger completion again.
        static_cast<const CKrelKey*>(context)->CompleteIfPending();
        (void)type;
        (void)value;
        return 0; // the value as it is stored now
    };
    for (const char* name :
         {keyattr::kHash, keyattr::kHash512, keyattr::kEncrypterSize, keyattr::kSignerSize})
        status.SetHook(name, completion);
    // "size" is a property, unlike the other four names, so its hook goes on the properties.
    Properties().SetHook(kSize, completion);
}

const BaseAsymCipherEntry* CKrelKey::Scheme(std::string_view suffix) const {
    std::string name = GetCipher();
    // With a suffix the scheme name gains one more part: the cipher "ElGamal/DSA" with suffix "x"
    // is looked up as "ElGamal/DSA/x".
    if (!suffix.empty())
        name.append("/").append(suffix);
    return GetAsymmetricCipherList().Find(name, 0);
}

std::unique_ptr<CAbstractAsymKey> CKrelKey::Clone() const {
    // Completed once here rather than in every copy.
    CompleteIfPending();
    return std::make_unique<CKrelKey>(*this);
}

bool CKrelKey::CheckAndCompleteLater() {
    // These are the same preconditions that CheckAndComplete tests: a public text, and either a
    // private key or an email.
    if (!Properties().HasText(keyattr::kPubKey) ||
        (!HasPrivateKey() && !Properties().HasText(keyattr::kEmail)))
        return false;
    // An unknown identifier must be computed now, because it also decides the value name under
    // which the key is stored.
    if (GetId() == kUnknownKeyId)
        return CheckAndComplete();
    m_completionPending = true;
    return true;
}

void CKrelKey::CompleteIfPending() const {
    if (!m_completionPending)
        return;
    // The flag is cleared first, so a read hook triggered during completion finds nothing pending.
    m_completionPending = false;
    // The key's computed attributes are filled in; what it is does not change.
    (void)const_cast<CKrelKey*>(this)->CheckAndComplete();
}

bool CKrelKey::IsEqual(const CAbstractAsymKey* other) const {
    const auto* key = dynamic_cast<const CKrelKey*>(other);
    if (key == nullptr || HasPrivateKey() != key->HasPrivateKey())
        return false;
    // Both public texts are decoded to key material, so two line layouts of one key compare equal.
    const bool sameKey = GetId() == key->GetId() &&
                         PublicKeyMaterial(GetPubKey()) == PublicKeyMaterial(key->GetPubKey());
    if (HasPrivateKey())
        return sameKey;
    const std::string a = GetService();
    const std::string b = key->GetService();
    // The service test applies only to public keys, and an empty or "*" service matches any
    // service.
    const bool servicesMatch = NamesEqual(a, b) || IsWildcard(a) || IsWildcard(b);
    return servicesMatch && GetEmail() == key->GetEmail() && sameKey;
}

bool CKrelKey::CheckAndComplete() {
    using namespace keyattr;
    // A direct call also cancels any deferred completion, because this call does that work now.
    m_completionPending = false;
    const std::string publicKey = GetPubKey();
    if (publicKey.empty() || (!HasPrivateKey() && GetEmail().empty()))
        return false;
    CAttributes& p = Properties();
    CAttributes& s = Status();
    uint32_t size = 0;
    const BaseAsymCipherEntry* entry = Scheme({});
    // A public text the scheme cannot read counts as a key of unknown size (unusable), not as
    // a key of the scheme's default size.
    // The key bytes, decoded once: for the scheme, and for the fingerprints.
    const std::string der = PublicKeyMaterial(publicKey);
    // A missing scheme or an unreadable DER leaves the size at 0, which is stored as the key size;
    // the fingerprints then become "-".
    if (const auto bits = entry != nullptr ? entry->ReadPublicKeyBitsOfDer(der) : std::nullopt) {
        size = static_cast<uint32_t>(bits->encryption);
        s.SetULong(kEncrypterSize, size);
        s.SetULong(kSignerSize, static_cast<uint32_t>(bits->signature));
    }
    p.SetULong(kSize, size);
    if (size == 0) {
        s.SetString(kHash, "-");
        s.SetString(kHash512, "-");
    } else {
        // The fingerprints and the identifier are taken over the hexadecimal text of the DER
        // bytes, not over the bytes themselves.
        const std::string hex = EncodePrivateKeyText(der);
        s.SetString(kHash, HashStringToHex(hex, ' ').c_str());
        s.SetString(kHash512, HashStringToHex(hex, ' ', true).c_str());
        if (GetId() == kUnknownKeyId) {
            // The identifier: all ones XOR the first and the second 8 digest bytes of SHA-1
            // over the hexadecimal text, each read least significant byte first.
            std::array<CryptoPP::byte, CryptoPP::SHA1::DIGESTSIZE> digest{};
            CryptoPP::SHA1().CalculateDigest(
                digest.data(), reinterpret_cast<const CryptoPP::byte*>(hex.data()), hex.size());
            uint64_t id = kUnknownKeyId;
            for (size_t i = 0; i < 16; ++i)
                id ^= uint64_t{digest[i]} << (8 * (i % 8));
            p.SetInt64(kId, id);
            // The key was stored before its identifier was known, so its registry value still has
            // the old name until RenameStoredValue runs.
            m_storedNameForm = StoredNameForm::Old;
        }
    }
    return true;
}

bool CKrelKey::IsOpen() const {
    return HasPrivateKey() && !m_openPrivateKey.empty();
}

std::optional<std::string> CKrelKey::DecryptPrivateText(std::string_view password) const {
    std::string stored;
    Properties().GetString(keyattr::kPrvKey, stored);
    if (stored.empty())
        return std::nullopt;
    Secret clear;
    auto decrypted = UnprotectPrivateText(stored, password);
    if (!decrypted)
        return std::nullopt;
    clear.text.swap(*decrypted);
    // The text is cut at the first zero byte, which drops the zero fill of the last block; find
    // returns npos when there is none, and min then keeps the full length.
    clear.text.resize(std::min(clear.text.size(), clear.text.find('\0')));
    // The password is right only when the scheme builds all four key objects from the result.
    const BaseAsymCipherEntry* entry = Scheme({});
    const std::string publicKey = GetPubKey();
    // A wrong password yields garbage text that the scheme cannot turn into a decryptor or signer,
    // so this test stands in for a password check.
    if (entry == nullptr || !entry->CreateDecryptor(clear.text) ||
        !entry->CreateEncryptor(publicKey) || !entry->CreateSigner(clear.text) ||
        !entry->CreateVerifier(publicKey))
        return std::nullopt;
    return std::optional<std::string>(std::move(clear.text));
}

bool CKrelKey::Open(std::string_view password) {
    if (!HasPrivateKey())
        return false;
    // An open key returns true without checking the password it was given.
    if (IsOpen())
        return true;
    std::optional<std::string> clear = DecryptPrivateText(password);
    if (!clear)
        return false;
    // An empty password marks the key as unprotected.
    Status().SetUInt(keyattr::kPasswordProtected, password.empty() ? 0 : 1);
    m_openPrivateKey.swap(*clear);
    return true;
}

void CKrelKey::Close() {
    SecureWipeText(m_openPrivateKey);
}

bool CKrelKey::ChangePassword(std::string_view oldPassword, std::string_view newPassword) {
    std::optional<std::string> clear = DecryptPrivateText(oldPassword);
    if (!clear)
        return false;
    // With keepOpen false, the key stays open or closed as it was; only the stored text changes.
    const bool changed = SetPrivateKey(*clear, newPassword, false);
    SecureWipeText(*clear);
    return changed;
}

bool CKrelKey::SetPrivateKey(std::string_view clearText, std::string_view password, bool keepOpen) {
    const std::string stored = ProtectPrivateText(clearText, password);
    // An empty result is a failure only when there was text to protect, since it then means no
    // cipher could be made.
    if (stored.empty() && !clearText.empty())
        return false;
    if (keepOpen) {
        SecureWipeText(m_openPrivateKey);
        m_openPrivateKey.assign(clearText);
    }
    Properties().SetString(keyattr::kPrvKey, stored.c_str());
    Status().SetUInt(keyattr::kPasswordProtected, password.empty() ? 0 : 1);
    return true;
}

std::optional<std::string> CKrelKey::Sign(std::string_view message,
                                          std::string_view schemeSuffix) const {
    // A closed key has no clear private text, so signing yields nullopt; Decrypt follows the same
    // rule.
    const BaseAsymCipherEntry* entry = IsOpen() ? Scheme(schemeSuffix) : nullptr;
    const auto signer = entry ? entry->CreateSigner(m_openPrivateKey) : nullptr;
    return signer ? SignMessage(*signer, message) : std::nullopt;
}

std::optional<std::string> CKrelKey::Encrypt(std::string_view message,
                                             std::string_view schemeSuffix) const {
    const BaseAsymCipherEntry* entry = Scheme(schemeSuffix);
    const auto encryptor = entry ? entry->CreateEncryptor(GetPubKey()) : nullptr;
    return encryptor ? PublicKeyEncrypt(*encryptor, message) : std::nullopt;
}

std::optional<std::string> CKrelKey::Decrypt(std::string_view cipherText,
                                             std::string_view schemeSuffix) const {
    const BaseAsymCipherEntry* entry = IsOpen() ? Scheme(schemeSuffix) : nullptr;
    const auto decryptor = entry ? entry->CreateDecryptor(m_openPrivateKey) : nullptr;
    return decryptor ? PrivateKeyDecrypt(*decryptor, cipherText) : std::nullopt;
}

bool CKrelKey::Verify(std::string_view message, std::string_view signature,
                      std::string_view schemeSuffix) const {
    const BaseAsymCipherEntry* entry = Scheme(schemeSuffix);
    const auto verifier = entry ? entry->CreateVerifier(GetPubKey()) : nullptr;
    // A signature of the wrong length is rejected before verification is tried.
    return verifier && signature.size() == verifier->SignatureLength() &&
           VerifyMessage(*verifier, message, signature);
}

std::string CKrelKey::StorageValueName(StoredNameForm form) const {
    // The old form puts kUnknownKeyId in place of the real identifier. In the current form, id
    // 0x1a2b with email "x" gives "0x0000000000001a2b;x".
    const uint64_t id = form == StoredNameForm::Old ? kUnknownKeyId : GetId();
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "0x%016" PRIx64 ";", id);
    return prefix + GetEmail();
}

KeyStorageItem CKrelKey::MakeStorageItem(bool secure) {
    CXMLKeyWriter writer(CXMLKeyWriter::Type::Item);
    const auto result = writer.AddKey(*this, secure);
    KeyStorageItem item;
    // Secret and public keys live under different registry paths, so the path depends on whether a
    // private key is held.
    item.path = HasPrivateKey() ? kSecretKeyringPath : kPublicKeyringPath;
    item.valueName = StorageValueName(m_storedNameForm);
    item.text = writer.GetText();
    item.secured = result == CXMLKeyWriter::AddResult::Secured;
    // The error is replaced on every call and stays empty unless sealing was asked for and failed.
    m_storageError =
        result == CXMLKeyWriter::AddResult::SealFailed ? writer.GetLastErrorText() : std::string();
    Status().SetUInt(keyattr::kSecureStorage, item.secured ? 1 : 0);
    return item;
}

bool CKrelKey::SaveToStorage() {
    const KeyStorageItem item = MakeStorageItem(GetIntSetting(SecureKeyStorage) != 0);
    // RegistryWriteString reports success as 0.
    return RegistryWriteString(item.text, item.valueName, item.path) == 0;
}

bool CKrelKey::RemoveFromStorage() {
    const std::string path = HasPrivateKey() ? kSecretKeyringPath : kPublicKeyringPath;
    const RegStatus status =
        reg::DeleteValue(HKEY_CURRENT_USER, path, StorageValueName(m_storedNameForm));
    // A value that is already gone counts as removed.
    return status == RegStatus::Ok || status == RegStatus::NotFound;
}

bool CKrelKey::RenameStoredValue() {
    if (m_storedNameForm == StoredNameForm::Current)
        return true;
    const std::string oldName = StorageValueName(m_storedNameForm);
    // The form is switched before the item is made so that its value name is the current one, and
    // it is restored to Old if the edits fail.
    m_storedNameForm = StoredNameForm::Current;
    const KeyStorageItem item = MakeStorageItem(GetIntSetting(SecureKeyStorage) != 0);
    std::vector<uint8_t> bytes(item.text.begin(), item.text.end());
    // The REG_SZ data carries its terminating zero byte.
    bytes.push_back(0);
    const std::vector<reg::RegistryEdit> edits = {
        {reg::RegistryEdit::Kind::DeleteValue, item.path, oldName, {}},
        {reg::RegistryEdit::Kind::SetValue, item.path, item.valueName, {REG_SZ, bytes}},
    };
    // The delete and the write go in one ApplyEdits call, so the key is never left stored under
    // neither name.
    if (reg::ApplyEdits(HKEY_CURRENT_USER, edits) != RegStatus::Ok) {
        m_storedNameForm = StoredNameForm::Old;
        return false;
    }
    return true;
}

} // namespace krel
