#pragma once

#include "crypto/AuthenticatedNegotiatorInterface.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace krel {

class CKeyManagerSource;
class CNegotiatorKeyring;

// The built-in authenticated negotiators over the keyring: "RSA" (id 200, only keys of the
// scheme "RSA") and "Generic" (id 600, keys of any scheme). The header prefix is the name and
// "-"; full public keys are always sent and expected.
class CKrelAuthenticatedNegotiatorImpl : public CAuthenticatedNegotiatorInterface {
public:
    // Decides on a received key the keyring does not hold as it is, given how the keyring
    // classified it (CNegotiatorKeyring::ClassifyPublicKey, the answer of CheckKnownKey), so
    // that a key is classified once; true to accept.
    using ClassifiedKeyQuestion =
        std::function<bool(const CAbstractAsymKey& key, int classification)>;
    // The same without the classification.
    using KeyQuestion = std::function<bool(const CAbstractAsymKey& key)>;

    // keyFilter: the scheme pattern every key must match (empty: any scheme). keyManagers makes
    // keys of plug-in providers (may be null: such keys are refused). Without a question every
    // key the keyring does not hold is refused, as when nobody answers.
    CKrelAuthenticatedNegotiatorImpl(std::string name, std::string keyFilter, int id,
                                     CNegotiatorKeyring& keyring,
                                     CKeyManagerSource* keyManagers = nullptr,
                                     KeyQuestion askAddPublicKey = {});
    CKrelAuthenticatedNegotiatorImpl(std::string name, std::string keyFilter, int id,
                                     CNegotiatorKeyring& keyring, CKeyManagerSource* keyManagers,
                                     ClassifiedKeyQuestion decide);

    std::unique_ptr<CAbstractAsymKey> OpenOwnKey(std::string_view identity,
                                                 std::string_view service,
                                                 std::string_view keyProviders) override;
    std::unique_ptr<CAbstractAsymKey> FindKey(std::string_view contact, std::string_view service,
                                              std::string_view cipher, int sizeBits,
                                              std::string_view keyId,
                                              std::string_view provider) override;
    // A key of the contact for a received public text. Without a provider the identifier must
    // be a non-zero hexadecimal number; the key's size is the size of the received key. Kept
    // only when its scheme matches the filter and it is usable.
    std::unique_ptr<CAbstractAsymKey>
    CreateKeyFromPublic(std::string_view contact, std::string_view service, std::string_view cipher,
                        std::string_view keyId, std::string_view publicKey,
                        std::string_view provider) override;
    // The keyring's classification of the key. A negotiation asks about the key right after
    // (AskAddPublicKey, on the same thread), and the question is given this classification
    // rather than one made again.
    int CheckKnownKey(const CAbstractAsymKey& key) override;
    bool AskAddPublicKey(const CAbstractAsymKey& key) override;
    bool IsUsable(std::optional<std::string_view> identity,
                  std::optional<std::string_view> service) override;
    bool WantsFullKey() override { return true; }
    std::string GetHeaderPrefix() override { return m_name + "-"; }
    std::string GetPluginName() override { return {}; }
    std::string GetName() override { return m_name; }
    int GetId() override { return m_id; }
    bool Start() override { return true; }
    bool Stop() override { return true; }

private:
    bool Admits(const CAbstractAsymKey& key) const;

    std::string m_name;
    std::string m_filter;
    int m_id;
    CNegotiatorKeyring& m_keyring;
    CKeyManagerSource* m_keyManagers;
    ClassifiedKeyQuestion m_ask;
};

// The storage state of a key made for a received public key that is not kept (yet).
inline constexpr int kKeyReceivedNotKept = 0;

} // namespace krel
