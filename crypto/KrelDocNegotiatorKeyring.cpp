/*
 * Adapts the keyring document to the negotiator keyring interface: each override forwards to one
 * CKrelDoc call on the referenced document, and the adapter keeps no state of its own. FindKey is
 * the only method that reshapes its input, turning a KeyLookup into a KeyQuery.
 */
#include "crypto/KrelDocNegotiatorKeyring.h"

#include "crypto/KrelDoc.h"

namespace krel {

namespace {
// An empty text means the criterion was not given, so it becomes nullopt rather than a demand for
// an empty value.
std::optional<std::string> Given(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}
} // namespace

std::unique_ptr<CAbstractAsymKey>
CKrelDocNegotiatorKeyring::SelectOwnKey(std::string_view account, std::string_view service,
                                        std::string_view cipherPattern,
                                        std::string_view keyProviders) {
    // Only an open key can sign; the plug-ins named by the providers may supply it.
    return m_doc.SelectSecretKey(account, service, cipherPattern, 0, true, keyProviders, true);
}

std::unique_ptr<CAbstractAsymKey> CKrelDocNegotiatorKeyring::FindKey(const KeyLookup& lookup) {
    KeyQuery query;
    query.account = Given(lookup.account);
    query.service = Given(lookup.service);
    query.cipherPattern = Given(lookup.cipherPattern);
    // The size is copied as it is; unlike the texts, a zero size is not turned into an absent
    // criterion.
    query.size = lookup.size;
    query.idText = Given(lookup.idText);
    query.pluginName = Given(lookup.pluginName);
    return m_doc.FindKey(query);
}

int CKrelDocNegotiatorKeyring::ClassifyPublicKey(const CAbstractAsymKey& key) {
    return m_doc.ClassifyPublicKey(&key);
}

bool CKrelDocNegotiatorKeyring::HasSecretKeyFor(std::string_view account, std::string_view service,
                                                std::string_view cipherPattern) {
    return m_doc.HasSecretKeyFor(account, service, cipherPattern, 0);
}

} // namespace krel
