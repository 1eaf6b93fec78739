#pragma once

#include "crypto/NegotiatorKeyring.h"

namespace krel {

class CKrelDoc;

// The authenticated negotiators' view of the keyring document: the own key is the document's
// best open secret key for the conversation (preferring the account), lookups and the
// classification of a received key are the document's own. The document must outlive it.
class CKrelDocNegotiatorKeyring : public CNegotiatorKeyring {
public:
    explicit CKrelDocNegotiatorKeyring(CKrelDoc& doc) : m_doc(doc) {}

    std::unique_ptr<CAbstractAsymKey> SelectOwnKey(std::string_view account,
                                                   std::string_view service,
                                                   std::string_view cipherPattern,
                                                   std::string_view keyProviders) override;
    std::unique_ptr<CAbstractAsymKey> FindKey(const KeyLookup& lookup) override;
    int ClassifyPublicKey(const CAbstractAsymKey& key) override;
    bool HasSecretKeyFor(std::string_view account, std::string_view service,
                         std::string_view cipherPattern) override;

private:
    CKrelDoc& m_doc;
};

} // namespace krel
