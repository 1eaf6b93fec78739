#pragma once

// What the built-in authenticated negotiators need from the keyring: the user's own secret key
// for a conversation, the peers' known keys, and how a received key compares with what the
// keyring holds. The keyring document implements it; tests use a small keyring of their own.
// Every key returned is a copy that the caller owns. Called from conversations' worker threads,
// several at once.

#include "crypto/AbstractAsymKey.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace krel {

// A lookup of a known key; an empty text matches every key.
struct KeyLookup {
    std::string account;       // MatchesAccount
    std::string service;       // MatchesService, not strict
    std::string cipherPattern; // MatchesCipher
    uint32_t size = 0;         // "Size", when not 0
    std::string idText;        // GetIdText, case counts
    std::string pluginName;    // "PluginName", case ignored
};

// Whether the keyring holds a contact's key: a conversation with such a contact that is not
// authenticated is worth a warning. Called from conversations' worker threads.
class CPeerKeyLookup {
public:
    virtual ~CPeerKeyLookup() = default;
    // True when a usable, enabled public key of the contact (an account without resource part)
    // is held for the service (or for every service).
    [[nodiscard]] virtual bool HoldsPeerKey(std::string_view contact, std::string_view service) = 0;
};

class CNegotiatorKeyring {
public:
    virtual ~CNegotiatorKeyring() = default;

    // The best open own secret key for the account and service among the keys the pattern
    // admits, preferring keys of the account; the key providers list the plug-ins whose keys
    // may be chosen ("" for the system's own keys only). Null when none.
    [[nodiscard]] virtual std::unique_ptr<CAbstractAsymKey>
    SelectOwnKey(std::string_view account, std::string_view service, std::string_view cipherPattern,
                 std::string_view keyProviders) = 0;
    // The last usable key that matches every given criterion; null when none.
    [[nodiscard]] virtual std::unique_ptr<CAbstractAsymKey> FindKey(const KeyLookup& lookup) = 0;
    // How a received key compares with the keyring: 0 the same key is held, 1 a different key
    // under its identifier, 3 or 4 another key of its account, 2 a new account, -1 no key.
    [[nodiscard]] virtual int ClassifyPublicKey(const CAbstractAsymKey& key) = 0;
    // Whether a usable own secret key exists (open or not).
    [[nodiscard]] virtual bool HasSecretKeyFor(std::string_view account, std::string_view service,
                                               std::string_view cipherPattern) = 0;
};

} // namespace krel
