#include "crypto/KrelAuthenticatedNegotiatorImpl.h"

#include "crypto/CryptoHelpers.h"
#include "crypto/KeyManagerSource.h"
#include "crypto/KrelKey.h"
#include "crypto/NegotiatorKeyring.h"
#include "foundation/Utilities.h"

#include <ctime>
#include <utility>

namespace krel {

namespace {

// A key identifier as sent: 1 to 16 hexadecimal digits, not all zero. A plug-in's key may
// name itself with a longer identity (a certificate's 40-digit thumbprint): its last 16
// digits are the identifier.
bool ReadKeyId(std::string_view text, uint64_t& id, std::size_t maxDigits = 16) {
    if (text.empty() || text.size() > maxDigits)
        return false;
    if (text.size() > 16)
        text = text.substr(text.size() - 16);
    for (const char c : text)
        if (HexDigitValue(c) < 0)
            return false;
    id = HexToUInt64(text);
    return id != 0;
}

// The key CheckKnownKey classified last on this thread (one negotiator object serves every
// conversation, each on a thread of its own), with what identifies it beyond its address.
struct LastClassified {
    const CKrelAuthenticatedNegotiatorImpl* negotiator = nullptr;
    const CAbstractAsymKey* key = nullptr;
    std::string idText;
    std::string hash;
    int classification = 0;
};
thread_local LastClassified g_lastClassified;

} // namespace

CKrelAuthenticatedNegotiatorImpl::CKrelAuthenticatedNegotiatorImpl(std::string name,
                                                                   std::string keyFilter, int id,
                                                                   CNegotiatorKeyring& keyring,
                                                                   CKeyManagerSource* keyManagers,
                                                                   KeyQuestion askAddPublicKey)
    : CKrelAuthenticatedNegotiatorImpl(
          std::move(name), std::move(keyFilter), id, keyring, keyManagers,
          askAddPublicKey
              ? ClassifiedKeyQuestion([ask = std::move(askAddPublicKey)](
                                          const CAbstractAsymKey& key, int) { return ask(key); })
              : ClassifiedKeyQuestion()) {}

CKrelAuthenticatedNegotiatorImpl::CKrelAuthenticatedNegotiatorImpl(std::string name,
                                                                   std::string keyFilter, int id,
                                                                   CNegotiatorKeyring& keyring,
                                                                   CKeyManagerSource* keyManagers,
                                                                   ClassifiedKeyQuestion decide)
    : m_name(std::move(name)), m_filter(std::move(keyFilter)), m_id(id), m_keyring(keyring),
      m_keyManagers(keyManagers), m_ask(std::move(decide)) {}

bool CKrelAuthenticatedNegotiatorImpl::Admits(const CAbstractAsymKey& key) const {
    return key.MatchesCipher(m_filter);
}

std::unique_ptr<CAbstractAsymKey>
CKrelAuthenticatedNegotiatorImpl::OpenOwnKey(std::string_view identity, std::string_view service,
                                             std::string_view keyProviders) {
    auto key = m_keyring.SelectOwnKey(identity, service, m_filter, keyProviders);
    if (key && !Admits(*key))
        return nullptr;
    return key;
}

std::unique_ptr<CAbstractAsymKey>
CKrelAuthenticatedNegotiatorImpl::FindKey(std::string_view contact, std::string_view service,
                                          std::string_view cipher, int sizeBits,
                                          std::string_view keyId, std::string_view provider) {
    if (contact.empty())
        return nullptr;
    KeyLookup lookup;
    lookup.account = std::string(contact);
    lookup.service = std::string(service);
    lookup.cipherPattern = std::string(cipher);
    lookup.size = sizeBits > 0 ? static_cast<uint32_t>(sizeBits) : 0;
    lookup.idText = std::string(keyId);
    lookup.pluginName = std::string(provider);
    auto key = m_keyring.FindKey(lookup);
    if (key && !Admits(*key))
        return nullptr;
    return key;
}

std::unique_ptr<CAbstractAsymKey> CKrelAuthenticatedNegotiatorImpl::CreateKeyFromPublic(
    std::string_view contact, std::string_view service, std::string_view cipher,
    std::string_view keyId, std::string_view publicKey, std::string_view provider) {
    uint64_t id = 0;
    if (contact.empty() || publicKey.empty() || !ReadKeyId(keyId, id, provider.empty() ? 16 : 64))
        return nullptr;
    std::unique_ptr<CAbstractAsymKey> key;
    if (provider.empty()) {
        CKrelKey::Fields fields;
        fields.email = std::string(contact);
        fields.publicKey = std::string(publicKey);
        fields.creationTime = static_cast<uint64_t>(std::time(nullptr));
        fields.storageState = kKeyReceivedNotKept;
        fields.cipher = std::string(cipher);
        // The size is read from the key itself when the key is completed.
        fields.size = 0;
        fields.id = id;
        fields.service = std::string(service);
        key = std::make_unique<CKrelKey>(fields);
    } else {
        if (m_keyManagers == nullptr)
            return nullptr;
        key = m_keyManagers->CreateEmptyKey(provider);
        if (!key)
            return nullptr;
        const std::string text(publicKey);
        key->Properties().SetString(keyattr::kEmail, std::string(contact).c_str());
        key->Properties().SetString(keyattr::kCipher, std::string(cipher).c_str());
        key->Properties().SetString(keyattr::kService, std::string(service).c_str());
        key->Properties().SetString(keyattr::kPubKey, text.c_str());
        key->Properties().SetInt64(keyattr::kId, id);
        key->SetStorageState(kKeyReceivedNotKept);
    }
    // A key is kept only when it is one of this negotiator's schemes and can be used.
    if (!Admits(*key) || !key->CheckAndComplete() || key->GetHash() == "-" || key->GetSize() == 0)
        return nullptr;
    // A plug-in's key completes its account from its own data (a certificate's addresses): it
    // must still be the contact's.
    if (!provider.empty() && !key->MatchesAccount(std::string_view(contact)))
        return nullptr;
    return key;
}

int CKrelAuthenticatedNegotiatorImpl::CheckKnownKey(const CAbstractAsymKey& key) {
    const int classification = m_keyring.ClassifyPublicKey(key);
    g_lastClassified = {this, &key, key.GetIdText(), key.GetHash(), classification};
    return classification;
}

bool CKrelAuthenticatedNegotiatorImpl::AskAddPublicKey(const CAbstractAsymKey& key) {
    // The classification CheckKnownKey just gave this very key on this thread, else a new one.
    const LastClassified last = std::exchange(g_lastClassified, {});
    if (!m_ask)
        return false;
    const bool same = last.negotiator == this && last.key == &key &&
                      last.idText == key.GetIdText() && last.hash == key.GetHash();
    return m_ask(key, same ? last.classification : m_keyring.ClassifyPublicKey(key));
}

bool CKrelAuthenticatedNegotiatorImpl::IsUsable(std::optional<std::string_view> identity,
                                                std::optional<std::string_view> service) {
    // Asked without an identity, the object itself can always work.
    if (!identity || !service)
        return true;
    return m_keyring.HasSecretKeyFor(*identity, *service, m_filter);
}

} // namespace krel
