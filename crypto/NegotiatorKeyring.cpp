#include "crypto/NegotiatorKeyring.h"

namespace krel {

bool CNegotiatorKeyring::HoldsPeerKey(std::string_view contact, std::string_view service) {
    if (contact.empty())
        return false;
    KeyLookup lookup;
    lookup.account = std::string(contact);
    lookup.service = std::string(service);
    const std::unique_ptr<CAbstractAsymKey> key = FindKey(lookup);
    return key && !key->IsDisabled() && !key->IsExpired();
}

} // namespace krel
