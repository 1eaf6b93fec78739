#pragma once

// One certificate store: a folder of the user's data folder with one DER file per certificate
// (named by its SHA-1 thumbprint when the store writes it; any "*.der" file is read), the
// private key of an own certificate beside it in PKCS #8 ("<name>.key", mode 0600), and, for a
// certificate whose key lives on a smart card, "<name>.card" holding the card's ATR in
// hexadecimal: such a certificate is listed only while that card is in a reader. A store may
// also live only in memory.
//
// The store keeps a list of the certificates it holds. While it is watched, changes of the
// folder made by anyone are found by comparing the folder with that list (Resynchronise) and
// reported to the store's event callback: kind 2 for a certificate that appeared, kind 3 for
// one that disappeared. Changes the store makes itself are kind 1, reported on request.
// Callbacks run without the store's lock held; the list is handed out as copies.

#include "pkikeyring/CertificateHelpers.h"
#include "pkikeyring/shim/X509Certificate.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel::pki {

// One certificate as a store lists it.
struct CertEntry {
    CertificatePtr cert;
    std::string file;           // file name in the store's folder; empty in memory
    bool hasPrivateKey = false; // a private key file of mode 0600 lies beside it
};
using CertRef = std::shared_ptr<const CertEntry>;

enum StoreEventKind : int {
    kStoreEventOwnChange = 1,
    kStoreEventAppeared = 2,
    kStoreEventDisappeared = 3,
};

class CPKIStore;
using StoreEventCallback =
    std::function<void(int kind, const std::shared_ptr<CPKIStore>& store, const CertRef& cert)>;

// The most certificates a store lists.
inline constexpr std::size_t kMaxStoreCertificates = 4096;

class CPKIStore : public std::enable_shared_from_this<CPKIStore> {
public:
    static std::shared_ptr<CPKIStore> Create();
    virtual ~CPKIStore();
    CPKIStore(const CPKIStore&) = delete;
    CPKIStore& operator=(const CPKIStore&) = delete;

    // The user's store of that name (names compare without regard to case); the folder is
    // made when missing. Stops watching, empties the list and closes what was open first.
    bool OpenSystem(std::string_view name);
    bool OpenMemory();
    bool Close();
    bool IsOpen() const;
    std::string Name() const;
    // The folder of a store name.
    static std::string FolderFor(std::string_view name);

    // Reads the store's certificates into the list (replacing it). False when not open.
    bool Load();
    // A copy of the list.
    std::vector<CertRef> Certificates() const;
    // The listed entry of a certificate, or null.
    CertRef Find(const CX509Certificate& certificate) const;

    // Adds the certificate (kept as it is when the store holds it already). `added` tells
    // whether this call put it there. Null on failure.
    CertRef AddCertificate(const CertificatePtr& certificate, bool notify, bool* added = nullptr);
    CertRef AddEncodedCertificate(std::string_view der, bool notify, bool* added = nullptr);
    // Adds an own certificate with its private key (PKCS #8), the key file first (mode 0600),
    // so that nobody watching the folder sees the certificate without it. A certificate the
    // store holds already gets the key when it has none. Only for a store of the data folder;
    // null on failure.
    CertRef AddCertificateWithKey(const CertificatePtr& certificate, std::string_view pkcs8,
                                  bool notify, bool* added = nullptr);
    // Removes the certificate from the list and the store. False when it was not there or
    // could not be removed.
    bool DeleteCertificate(const CX509Certificate& certificate, bool notify);

    void SetEventCallback(StoreEventCallback callback);
    // Watches the folder; the list is compared with the folder at once, so that nothing that
    // changed while the store was not watched is missed.
    bool StartWatching();
    void StopWatching();
    bool IsWatched() const;
    // Compares the folder with the list and reports the differences.
    void Resynchronise();

    // Cryptographic operations with a certificate of this store.
    std::optional<std::string> EncryptFor(const CX509Certificate& certificate,
                                          std::string_view data) const;
    std::optional<std::string> Decrypt(std::string_view data) const;
    std::optional<std::string> SignDetached(const CX509Certificate& certificate,
                                            std::string_view data) const;
    bool VerifyDetached(const CX509Certificate& certificate, std::string_view data,
                        std::string_view signature) const;
    // True when the store holds the certificate's private key and it signs.
    bool TryPrivateKey(const CX509Certificate& certificate) const;

private:
    CPKIStore() = default;
    // AddCertificate, with the private key when one is given.
    CertRef Add(const CertificatePtr& certificate, std::string_view pkcs8, bool notify,
                bool* added);
    // The folder's certificates as they are now.
    std::vector<CertRef> ReadFolder() const;
    void Report(int kind, const CertRef& entry);
    std::optional<std::string> ReadPrivateKey(const CX509Certificate& certificate) const;
    void CloseLocked(std::unique_lock<std::mutex>& hold);

    mutable std::mutex m_lock; // list, state and callback
    std::mutex m_resyncLock;   // one comparison at a time, so reports keep their order
    bool m_open = false;
    bool m_memory = false;
    std::string m_name;
    std::string m_folder;
    std::vector<CertRef> m_list;
    int m_watchId = -1;
    std::shared_ptr<StoreEventCallback> m_callback;
};

// The certificate's chain checked against the user's stores at the time (seconds since 1970,
// UTC): "CA" holds the intermediates, "Root" the trusted anchors.
ChainVerdict VerifyWithUserStores(const CX509Certificate& certificate, int64_t now);

// Cards in the readers, by ATR (lower-case hexadecimal). Kept by the smart-card watcher.
void SetPresentCards(std::vector<std::string> atrs);
std::vector<std::string> PresentCards();

} // namespace krel::pki
