#pragma once

#include "crypto/AbstractAsymKey.h"
#include "crypto/PluginKinds.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace krel {

// What the authenticated negotiation needs from a source of long-term keys: the user's own key,
// the peers' known keys, keys made from received public keys, and the user's consent to a new
// key. The system implements it over the keyring ("RSA" and "Generic"); a plug-in of kind
// AuthenticatedNegotiator (version 1.41) implements it over its own keys and becomes one more
// negotiator. The order of the virtual operations is part of the plug-in interface and never
// changes.
//
// The negotiation calls it on a conversation's worker thread; several conversations may call
// one object at once. Keys returned are new objects that the caller owns.
class CAuthenticatedNegotiatorInterface {
public:
    // What CheckKnownKey answers.
    static constexpr int kKeyKnown = 0;     // the keyring holds this key for the contact
    static constexpr int kKeyDifferent = 1; // it holds a different key for the contact
    // 2 to 4: the key is new (the keyring's classification says how).

    virtual ~CAuthenticatedNegotiatorInterface() = default;

    // The user's own key for the identity (an account without resource part) and service; the
    // key-provider text lists the key managers the peer accepts ("Certificate; ..."). Null when
    // there is none.
    virtual std::unique_ptr<CAbstractAsymKey> OpenOwnKey(std::string_view identity,
                                                         std::string_view service,
                                                         std::string_view keyProviders) = 0;
    // A known public key of the contact: its scheme name, size in bits (0 for any), identifier
    // as 16 hexadecimal digits and provider (empty for the system's own keys). Null when
    // unknown.
    virtual std::unique_ptr<CAbstractAsymKey>
    FindKey(std::string_view contact, std::string_view service, std::string_view cipher,
            int sizeBits, std::string_view keyId, std::string_view provider) = 0;
    // A key object for a public key the contact sent (its text as the key's "pubkey", or the
    // provider's own form); null when it cannot be made or does not suit this negotiator.
    virtual std::unique_ptr<CAbstractAsymKey>
    CreateKeyFromPublic(std::string_view contact, std::string_view service, std::string_view cipher,
                        std::string_view keyId, std::string_view publicKey,
                        std::string_view provider) = 0;
    // kKeyKnown, kKeyDifferent, or 2 to 4 for a new key.
    virtual int CheckKnownKey(const CAbstractAsymKey& key) = 0;
    // Decides whether to accept a key that CheckKnownKey did not find known; blocks the calling
    // worker until then. The built-in negotiators leave it to the keyring's policy, which asks
    // the user (the "AddPublicKey" question) where the settings say so. True when accepted.
    virtual bool AskAddPublicKey(const CAbstractAsymKey& key) = 0;
    // Whether a usable own secret key exists for the identity and service; without them,
    // whether the object can work at all (the host asks so right after loading it).
    virtual bool IsUsable(std::optional<std::string_view> identity,
                          std::optional<std::string_view> service) = 0;
    // Whether the full public key is sent to peers and expected from them.
    virtual bool WantsFullKey() = 0;
    // The prefix of the negotiation's header names (the built-ins: their name and "-").
    virtual std::string GetHeaderPrefix() = 0;
    // The plug-in's name: the disabled-plug-ins list and the duplicate check compare it.
    virtual std::string GetPluginName() = 0;
    // The negotiator's name offered to peers, and its id in the negotiator list.
    virtual std::string GetName() = 0;
    virtual int GetId() = 0;
    // Called once after loading and once at exit. A start that fails (false) unloads the
    // object.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;

protected:
    CAuthenticatedNegotiatorInterface() = default;
};

} // namespace krel

KREL_PLUGIN_EXPORT float AuthenticatedNegotiator_GetVersion();
KREL_PLUGIN_EXPORT krel::CAuthenticatedNegotiatorInterface*
AuthenticatedNegotiator_CreateInstancePtr();
