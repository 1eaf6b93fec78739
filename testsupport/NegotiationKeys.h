#pragma once

// Long-term keys for tests of the authenticated negotiation: fresh key pairs of any scheme, the
// public copy a peer would hold, and a small keyring in memory with the lookup rules the
// negotiators rely on (account, service and scheme matching, the classification of a received
// key, the choice of the own key).

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/KrelKey.h"
#include "crypto/NegotiatorKeyring.h"

#include <cryptopp/osrng.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace krel::testsupport {

// A new open secret key of the scheme ("RSA" with bits, "ECP" with bits 256 or 521,
// "ElGamal/DSA" with the DSA size as sigBits) for the account and service "MSN".
inline std::unique_ptr<CKrelKey> MakeKeyPair(const std::string& scheme, int bits, int sigBits,
                                             const std::string& email) {
    const BaseAsymCipherEntry* entry =
        GetAsymmetricCipherList().Find(scheme, scheme == "RSA" ? bits : 0);
    if (entry == nullptr)
        throw std::invalid_argument("no scheme " + scheme);
    CryptoPP::AutoSeededRandomPool rng;
    std::string publicText;
    std::string privateText;
    if (!entry->GenerateKeyPair(publicText, privateText, rng, nullptr, bits, sigBits))
        throw std::runtime_error("key generation failed");
    CKrelKey::Fields fields;
    fields.email = email;
    fields.publicKey = publicText;
    fields.cipher = entry->GetFullName();
    fields.size = 0;
    fields.name = email;
    fields.trust = 2;
    auto key = std::make_unique<CKrelKey>(fields);
    if (!key->SetPrivateKey(privateText, "", true))
        throw std::runtime_error("private key refused");
    return key;
}

// The public half of a key, as a peer keeps it.
inline std::unique_ptr<CKrelKey> PublicCopy(const CAbstractAsymKey& key, uint32_t trust = 1) {
    CKrelKey::Fields fields;
    fields.email = key.GetEmail();
    fields.publicKey = key.GetPubKey();
    fields.cipher = key.GetCipher();
    fields.size = 0;
    fields.id = key.GetId();
    fields.name = key.GetName();
    fields.trust = trust;
    fields.service = key.GetService();
    return std::make_unique<CKrelKey>(fields);
}

// A keyring in memory, which also tells a conversation whether a contact's key is known (the
// program asks its keyring's policy). Safe to share between threads.
class MemoryKeyring : public CNegotiatorKeyring, public CPeerKeyLookup {
public:
    void Add(std::unique_ptr<CAbstractAsymKey> key) {
        std::lock_guard lock(m_lock);
        m_keys.push_back(std::move(key));
    }
    size_t Count() {
        std::lock_guard lock(m_lock);
        return m_keys.size();
    }
    // How many keys were classified (ClassifyPublicKey).
    size_t Classified() {
        std::lock_guard lock(m_lock);
        return m_classified;
    }

    std::unique_ptr<CAbstractAsymKey> SelectOwnKey(std::string_view account,
                                                   std::string_view service,
                                                   std::string_view cipherPattern,
                                                   std::string_view) override {
        std::lock_guard lock(m_lock);
        const CAbstractAsymKey* best = nullptr;
        for (const auto& key : m_keys) {
            if (!key->HasPrivateKey() || !key->IsOpen() || key->IsDisabled() ||
                !key->MatchesCipher(cipherPattern) || !key->MatchesService(service, false))
                continue;
            const std::string email = key->GetEmail();
            const bool wildcard = email.empty() || email == "*";
            if (!wildcard && !key->MatchesAccount(account))
                continue;
            if (best == nullptr || (!wildcard && !best->MatchesAccount(account)))
                best = key.get();
        }
        return best ? best->Clone() : nullptr;
    }

    std::unique_ptr<CAbstractAsymKey> FindKey(const KeyLookup& q) override {
        std::lock_guard lock(m_lock);
        return FindLocked(q);
    }

    int ClassifyPublicKey(const CAbstractAsymKey& key) override {
        std::lock_guard lock(m_lock);
        ++m_classified;
        KeyLookup q{key.GetEmail(), key.GetService(), key.GetCipher(),
                    key.GetSize(),  key.GetIdText(),  {}};
        if (auto found = FindLocked(q))
            return PublicKeyMaterial(found->GetPubKey()) == PublicKeyMaterial(key.GetPubKey()) ? 0
                                                                                               : 1;
        q.idText.clear();
        if (FindLocked(q))
            return 3;
        q.cipherPattern.clear();
        q.size = 0;
        return FindLocked(q) ? 4 : 2;
    }

    bool HoldsPeerKey(std::string_view contact, std::string_view service) override {
        if (contact.empty())
            return false;
        const auto key = FindKey({std::string(contact), std::string(service), {}, 0, {}, {}});
        return key && !key->IsDisabled() && !key->IsExpired();
    }

    bool HasSecretKeyFor(std::string_view account, std::string_view service,
                         std::string_view cipherPattern) override {
        std::lock_guard lock(m_lock);
        for (const auto& key : m_keys)
            if (key->HasPrivateKey() && !key->IsDisabled() && key->MatchesCipher(cipherPattern) &&
                key->MatchesService(service, false) &&
                (key->GetEmail().empty() || key->GetEmail() == "*" || key->MatchesAccount(account)))
                return true;
        return false;
    }

private:
    std::unique_ptr<CAbstractAsymKey> FindLocked(const KeyLookup& q) {
        for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it) {
            const CAbstractAsymKey& key = **it;
            if ((!q.account.empty() && !key.MatchesAccount(q.account)) ||
                (!q.idText.empty() && key.GetIdText() != q.idText) ||
                (!q.pluginName.empty() && key.GetPluginName() != q.pluginName) ||
                !key.MatchesService(q.service, false) || (q.size != 0 && key.GetSize() != q.size) ||
                !key.MatchesCipher(q.cipherPattern) || key.GetHash() == "-")
                continue;
            return key.Clone();
        }
        return nullptr;
    }

    std::mutex m_lock;
    std::vector<std::unique_ptr<CAbstractAsymKey>> m_keys;
    size_t m_classified = 0;
};

} // namespace krel::testsupport
