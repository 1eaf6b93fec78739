#pragma once

#include "crypto/AbstractAsymKey.h"
#include "crypto/MainWindowHandle.h"
#include "crypto/PluginKinds.h"

#include <memory>
#include <string>
#include <string_view>

namespace krel {

// An external key store (plug-in kind KeyManager, version 1.32), such as the certificate
// plug-in. Its keys join the keyring when the keyring loads (copies; the manager keeps its
// own), negotiations name it as a key provider, and a peer's key received for it is made by
// ImportPeerKey. The order of the virtual operations is part of the plug-in interface and never
// changes.
//
// Life: created by the host, Start (the main window handle still null), the handle written
// (AttachHost), EnumerateKeys when the keyring loads, then operations from the host's threads
// (GUI thread and conversation workers) until Stop, then deletion.
class CKeyManager {
public:
    // An opaque place in the manager's key list; null means the end.
    using Position = void*;

    virtual ~CKeyManager() = default;

    // The manager's name ("Certificate"): the disabled-plug-ins list, the duplicate check, the
    // keys' "pluginName" and the key-provider names of negotiations use it.
    virtual std::string GetName() const = 0;
    // Called once after loading and once at exit. A start that fails (false) unloads the
    // object.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // Walks the manager's keys: EnumerateKeys gives the first position (null when it has no
    // keys or cannot read its store); each GetNextKey gives the key there and moves the
    // position on. The keys stay the manager's and are valid until the next EnumerateKeys or
    // Stop; the host copies what it keeps.
    virtual Position EnumerateKeys() = 0;
    virtual const CAbstractAsymKey* GetNextKey(Position& position) = 0;
    // Whether the manager's name may be announced to every peer; when false it is announced
    // only to a peer for whom the keyring holds one of its keys.
    virtual bool OffersKeysToEveryPeer() const = 0;
    // A key for a peer's public key received in a negotiation: the peer's address, the
    // conversation's service, the key's scheme name and identifier as announced, and the key
    // itself in the manager's own Base64 form (a certificate). Null when the manager refuses it.
    virtual std::unique_ptr<CAbstractAsymKey>
    ImportPeerKey(std::string_view peerAddress, std::string_view service, std::string_view cipher,
                  std::string_view keyId, std::string_view publicKey) = 0;
    // A new empty key of the manager, for the key-file reader to fill.
    virtual std::unique_ptr<CAbstractAsymKey> CreateEmptyKey() = 0;

    // Written by the host once the main window exists (after Start).
    void AttachHost(const MainWindowHandle& mainWindow) { m_mainWindow = mainWindow; }

protected:
    CKeyManager() = default;

    MainWindowHandle m_mainWindow{};
};

} // namespace krel

KREL_PLUGIN_EXPORT float KeyManager_GetVersion();
KREL_PLUGIN_EXPORT krel::CKeyManager* KeyManager_CreateInstancePtr();
