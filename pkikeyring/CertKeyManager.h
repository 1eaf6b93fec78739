#pragma once

#include "crypto/KeyManager.h"
#include "pkikeyring/CertKey.h"
#include "pkikeyring/CertSettings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace krel::pki {

class CTokenReader;

// Kinds of the notices the manager posts about an imported peer certificate.
inline constexpr int kNoticeCertificateTrusted = 6;
inline constexpr int kNoticeCertificateUntrusted = 11;

// The certificate key manager: every certificate with an e-mail address in the private, the
// trusted and the untrusted store is a key. It tells the host about keys that appear and
// disappear (store changes, smart cards), imports peers' certificates as trusted or untrusted
// after checking their chain, and makes empty keys for the key reader.
//
// Chains are checked against the user's stores "Root" (trusted anchors) and "CA"
// (intermediates).
class CCertKeyManager final : public CKeyManager {
public:
    // The current time for chain checks (seconds since 1970, UTC); tests set their own.
    using Clock = std::function<int64_t()>;

    CCertKeyManager();
    ~CCertKeyManager() override;
    CCertKeyManager(const CCertKeyManager&) = delete;
    CCertKeyManager& operator=(const CCertKeyManager&) = delete;

    std::string GetName() const override { return kCertificateProvider; }
    bool Start() override;
    bool Stop() override;
    Position EnumerateKeys() override;
    const CAbstractAsymKey* GetNextKey(Position& position) override;
    bool OffersKeysToEveryPeer() const override { return true; }
    std::unique_ptr<CAbstractAsymKey> ImportPeerKey(std::string_view peerAddress,
                                                    std::string_view service,
                                                    std::string_view cipher, std::string_view keyId,
                                                    std::string_view publicKey) override;
    std::unique_ptr<CAbstractAsymKey> CreateEmptyKey() override;

    const StoreNames& Names() const { return m_names; }
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    // The smart-card callback (also run by the smart-card watcher).
    void OnSmartCardEvent(int cameIntoUse);
    bool IsSmartCardWatcherRunning() const;

private:
    enum StoreIndex { kPrivate = 0, kTrusted = 1, kUntrusted = 2 };

    // A key over the two stores' certificate, with the host's window.
    std::unique_ptr<CCertKey> MakeKey(StoreIndex trustedSide, StoreIndex untrustedSide,
                                      CertRef entry, bool peer, bool disabled) const;
    std::unique_ptr<CCertKey> KeyFor(StoreIndex index, const CertRef& entry) const;
    void OnStoreEvent(int kind, const std::shared_ptr<CPKIStore>& store, const CertRef& entry);
    StoreIndex IndexOf(const CPKIStore* store) const;
    bool OpenStore(StoreIndex index);
    void SendKey(bool added, uint64_t deleteStored, const CAbstractAsymKey& key);
    void PostNotice(int kind, const std::string& text);
    CGuiDispatcher* Dispatcher();
    void CloseAll();

    StoreNames m_names;
    std::shared_ptr<CPKIStore> m_stores[3];
    std::unique_ptr<CTokenReader> m_tokenReader;
    mutable std::recursive_mutex m_lock; // the key list and the stores' state
    std::vector<std::unique_ptr<CCertKey>> m_keys;
    bool m_enumerated = false;
    std::atomic<bool> m_stopping{false};
    Clock m_clock;
    // What the stores' and the smart-card watcher's callbacks reach the manager through: a
    // callback runs under its lock, and the manager withdraws itself from it before it goes.
    struct Gate {
        // Recursive: a smart-card event makes store events on the same thread.
        std::recursive_mutex lock;
        CCertKeyManager* owner = nullptr;
    };
    std::shared_ptr<Gate> m_gate;
};

} // namespace krel::pki
