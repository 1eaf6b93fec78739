/*
 * Keeps a certificate store's list in step with its folder. Opening picks a folder or memory;
 * ReadFolder reads the *.der files with the .key and .card files beside them; Add and
 * DeleteCertificate change file and list together; Resynchronise compares folder and list and
 * reports differences to the event callback. m_lock guards list, flags, folder, watch id and
 * callback and is held only briefly, while m_resyncLock pairs each folder read with the list
 * update it feeds. Folder I/O and callbacks run without m_lock.
 */
#include "pkikeyring/PKIStore.h"

#include "pkikeyring/CertificateHelpers.h"
#include "pkikeyring/EnvelopedData.h"
#include "pkikeyring/LegacyAlgorithms.h"
#include "pkikeyring/PKIStoreEventNotifier.h"
#include "platform/AsciiCase.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SecureWipe.h"

#include <algorithm>
#include <filesystem>

namespace krel::pki {

namespace {

// Caps on files read beside a certificate. A key file may hold PKCS #8 up to 64 KiB, which is also
// the largest key AddCertificateWithKey accepts. A .card file may hold up to 1 KiB of ATR text.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
constexpr std::size_t kMaxCardFileBytes = 1024;

// The ATRs of the cards in readers, shared by every store in the process. SetPresentCards writes
// the list and ReadFolder reads a copy, both under g_cardsLock.
std::mutex g_cardsLock;
std::vector<std::string> g_presentCards;

// Entries match when the certificate bytes and the key flag agree; file names are not compared. So
// when a key file appears beside an unchanged certificate, Resynchronise reports the old entry as
// gone and the new one as appeared.
bool SameEntry(const CertEntry& a, const CertEntry& b) {
    return a.cert->Der() == b.cert->Der() && a.hasPrivateKey == b.hasPrivateKey;
}

// Expects a name ending in ".der", as the files that ReadFolder lists and Add writes do.
// "ab12.der" gives "ab12", the stem of the .key and .card names.
std::string BaseName(const std::string& file) {
    return file.substr(0, file.size() - 4); // without ".der"
}

// Normalises .card text for comparison with the present ATRs. It drops blanks, line ends, tabs and
// colons and lower-cases the rest, so "3B:8F 80\n" becomes "3b8f80".
std::string Trimmed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ':')
            continue;
        out += AsciiLower(c);
    }
    return out;
}

} // namespace

// Replaces the whole list. The vector is taken by value and moved in under the lock.
void SetPresentCards(std::vector<std::string> atrs) {
    const std::lock_guard<std::mutex> hold(g_cardsLock);
    g_presentCards = std::move(atrs);
}

std::vector<std::string> PresentCards() {
    const std::lock_guard<std::mutex> hold(g_cardsLock);
    return g_presentCards;
}

// The constructor is private and every store is owned by a shared_ptr. Report and StartWatching
// call shared_from_this, which needs such an owner.
std::shared_ptr<CPKIStore> CPKIStore::Create() {
    return std::shared_ptr<CPKIStore>(new CPKIStore);
}

// Unregister is keyed by the raw pointer, which still matches the pointer stored at Register time.
CPKIStore::~CPKIStore() {
    // No one can hold a reference any more; the watcher keeps only a weak one.
    if (m_watchId >= 0)
        CPKIStoreEventNotifier::Instance().Unregister(m_watchId, this);
}

std::string CPKIStore::FolderFor(std::string_view name) {
    // Store names compare without regard to case: the folder is the lower-cased name, with
    // every byte outside letters, digits, blank, "-" and "_" written as "%XX".
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string folder;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_')
            folder += c;
        else if (c >= 'A' && c <= 'Z')
            folder += AsciiLower(c);
        else {
            folder += '%';
            // High nibble, then low nibble. '/' becomes "%2F" and '.' becomes "%2E", so the folder
            // is always one path component: "My.Store" maps to "my%2Estore".
            folder += kDigits[u >> 4];
            folder += kDigits[u & 0xF];
        }
    }
    // Empty when there is no data folder or the name is empty; OpenSystem treats an empty folder
    // as failure.
    const std::string data = DataFolder();
    if (data.empty() || folder.empty())
        return {};
    return data + "/certstores/" + folder;
}

// The folder is resolved and made before the lock is taken and the old store closed. A failure
// there leaves whatever was open untouched.
bool CPKIStore::OpenSystem(std::string_view name) {
    const std::string folder = FolderFor(name);
    if (folder.empty() || !MakeFolders(folder, 0700))
        return false;
    std::unique_lock<std::mutex> hold(m_lock);
    // CloseLocked may release and retake the lock, so the new state is set only after it returns.
    CloseLocked(hold);
    m_open = true;
    m_memory = false;
    m_name = std::string(name);
    m_folder = folder;
    return true;
}

bool CPKIStore::OpenMemory() {
    std::unique_lock<std::mutex> hold(m_lock);
    CloseLocked(hold);
    m_open = true;
    m_memory = true;
    m_name.clear();
    m_folder.clear();
    return true;
}

// Entered and left with hold locked, but the lock is released in between when a watch exists, so
// other threads may see the store closed meanwhile. The id is cleared before unlocking, so no
// other caller unregisters it a second time.
void CPKIStore::CloseLocked(std::unique_lock<std::mutex>& hold) {
    const int id = m_watchId;
    m_watchId = -1;
    m_list.clear();
    m_open = false;
    if (id >= 0) {
        // Unregistering may wait for the watcher thread, which may be waiting for this lock.
        hold.unlock();
        CPKIStoreEventNotifier::Instance().Unregister(id, this);
        hold.lock();
    }
}

bool CPKIStore::Close() {
    std::unique_lock<std::mutex> hold(m_lock);
    CloseLocked(hold);
    return true;
}

bool CPKIStore::IsOpen() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_open;
}

std::string CPKIStore::Name() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_name;
}

// Reads the folder without m_lock, so list readers are not blocked by I/O. Callers hold
// m_resyncLock so that this result and the list update after it stay in order. Gives an empty list
// when the store is closed or in memory.
std::vector<CertRef> CPKIStore::ReadFolder() const {
    std::string folder;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (!m_open || m_memory)
            return {};
        folder = m_folder;
    }
    const std::vector<std::string> cards = PresentCards();
    std::vector<CertRef> out;
    // Stops after kMaxStoreCertificates listed entries; skipped files do not count.
    for (const std::string& file : ListFolderEntries(folder, ".der")) {
        if (out.size() >= kMaxStoreCertificates)
            break;
        std::string path = folder;
        path.append("/").append(file);
        std::string bytes;
        // Files that cannot be read, or that are larger than kMaxCertificateBytes, are skipped.
        if (ReadFileCapped(path, kMaxCertificateBytes, bytes) != FileStatus::Ok)
            continue;
        auto certificate = CX509Certificate::FromFileBytes(bytes);
        // A file being written, or not a certificate: not listed (its completion is a change
        // of its own).
        if (!certificate)
            continue;
        const std::string base = folder + "/" + BaseName(file);
        std::string card;
        // A readable .card file hides the certificate unless its normalised ATR is among the
        // present cards. Without a readable .card file the certificate is listed as usual.
        if (ReadFileCapped(base + ".card", kMaxCardFileBytes, card) == FileStatus::Ok &&
            std::find(cards.begin(), cards.end(), Trimmed(card)) == cards.end())
            continue;
        auto entry = std::make_shared<CertEntry>();
        entry->cert = std::move(certificate);
        entry->file = file;
        std::string key;
        // The key is read only to learn that a readable private file exists. Its bytes are wiped
        // at once, and the entry keeps only the flag.
        entry->hasPrivateKey =
            ReadPrivateFile(base + ".key", kMaxKeyFileBytes, key) == FileStatus::Ok;
        SecureWipeText(key);
        // One entry per certificate, whatever the number of files holding it.
        if (std::none_of(out.begin(), out.end(),
                         [&](const CertRef& e) { return e->cert->Der() == entry->cert->Der(); }))
            out.push_back(std::move(entry));
    }
    return out;
}

bool CPKIStore::Load() {
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (!m_open)
            return false;
        if (m_memory)
            return true;
    }
    const std::lock_guard<std::mutex> resync(m_resyncLock);
    std::vector<CertRef> now = ReadFolder();
    // Taken again after the unlocked read. If a Close ran meanwhile, m_open is false and Load
    // returns false.
    const std::lock_guard<std::mutex> hold(m_lock);
    m_list = std::move(now);
    return m_open;
}

std::vector<CertRef> CPKIStore::Certificates() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_list;
}

// Compares whole DER encodings in a linear scan of the list.
CertRef CPKIStore::Find(const CX509Certificate& certificate) const {
    const std::lock_guard<std::mutex> hold(m_lock);
    for (const CertRef& entry : m_list)
        if (entry->cert->Der() == certificate.Der())
            return entry;
    return nullptr;
}

void CPKIStore::SetEventCallback(StoreEventCallback callback) {
    const std::lock_guard<std::mutex> hold(m_lock);
    // Kept behind a shared_ptr so that Report can copy it out and call it without the lock, even
    // while it is being replaced here. An empty function clears it.
    m_callback = callback ? std::make_shared<StoreEventCallback>(std::move(callback)) : nullptr;
}

void CPKIStore::Report(int kind, const CertRef& entry) {
    std::shared_ptr<StoreEventCallback> callback;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        callback = m_callback;
    }
    // Nothing is reported for a null entry or a missing callback.
    if (callback && entry)
        (*callback)(kind, shared_from_this(), entry);
}

CertRef CPKIStore::AddCertificate(const CertificatePtr& certificate, bool notify, bool* added) {
    return Add(certificate, {}, notify, added);
}

CertRef CPKIStore::AddCertificateWithKey(const CertificatePtr& certificate, std::string_view pkcs8,
                                         bool notify, bool* added) {
    // added is set to false before any early return, so callers can read it after a failure.
    if (added != nullptr)
        *added = false;
    // An empty key would make Add behave as plain AddCertificate. A key over 64 KiB could not be
    // read back under kMaxKeyFileBytes.
    if (pkcs8.empty() || pkcs8.size() > kMaxKeyFileBytes)
        return nullptr;
    return Add(certificate, pkcs8, notify, added);
}

namespace {

// Writes the private key beside the certificate's file unless a key file is there (one that is
// not the user's own with mode 0600 is left alone, and fails).
bool PutPrivateKey(const std::string& folder, const std::string& file, std::string_view pkcs8) {
    // The key file is named after the certificate file: "ab12.der" gets "ab12.key".
    const std::string path = folder + "/" + BaseName(file) + ".key";
    std::string present;
    const FileStatus status = ReadPrivateFile(path, kMaxKeyFileBytes, present);
    SecureWipeText(present);
    // A readable key file already present is kept, whatever key it holds, and counts as success.
    // Only a missing file is written, atomically with mode 0600; any other status fails.
    if (status == FileStatus::Ok)
        return true;
    return status == FileStatus::Missing &&
           WriteFileAtomically(path, pkcs8, 0600) == FileStatus::Ok;
}

} // namespace

// Holds m_resyncLock across the whole file-and-list change, taking m_lock only for short reads and
// the final push.
CertRef CPKIStore::Add(const CertificatePtr& certificate, std::string_view pkcs8, bool notify,
                       bool* added) {
    if (added != nullptr)
        *added = false;
    if (!certificate)
        return nullptr;
    auto entry = std::make_shared<CertEntry>();
    entry->cert = certificate;
    entry->hasPrivateKey = !pkcs8.empty();
    {
        // The file and the list change together: a comparison in between would report the
        // store's own change as someone else's.
        const std::lock_guard<std::mutex> resync(m_resyncLock);
        std::string folder;
        bool memory = false;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (!m_open)
                return nullptr;
            folder = m_folder;
            memory = m_memory;
        }
        // A memory store has no place for a key file, so a call with a key fails.
        if (memory && !pkcs8.empty())
            return nullptr;
        // An already listed certificate is returned unchanged, and added stays false. Given a key,
        // that key goes beside the existing file unless a key file is already there. An entry
        // without a file fails.
        if (CertRef existing = Find(*certificate)) {
            if (!pkcs8.empty() &&
                (existing->file.empty() || !PutPrivateKey(folder, existing->file, pkcs8)))
                return nullptr;
            return existing;
        }
        bool created = true;
        if (!memory) {
            // IdentityText names the file, so the same certificate maps to the same file and a
            // repeated add finds it on disk.
            entry->file = IdentityText(*certificate) + ".der";
            const std::string path = folder + "/" + entry->file;
            // The key first: nobody watching the folder sees the certificate without it.
            if (!pkcs8.empty() && !PutPrivateKey(folder, entry->file, pkcs8))
                return nullptr;
            // The file may be there while the list does not know it yet (written by someone
            // else since the last comparison): then it was not added by this call.
            std::error_code ignored;
            // With an error_code, exists gives false on error, so an error counts as absent and
            // the write is tried.
            created = !std::filesystem::exists(path, ignored);
            // When the file was already there, the list still gains the entry, with added false.
            if (created && WriteFileAtomically(path, certificate->Der(), 0644) != FileStatus::Ok)
                return nullptr;
        }
        if (added != nullptr)
            *added = created;
        const std::lock_guard<std::mutex> hold(m_lock);
        // There is no second Find under m_lock. m_resyncLock keeps other Add and Resynchronise
        // calls out between the Find above and this push.
        m_list.push_back(entry);
    }
    // Reported after both locks are released, so the callback may call into the store.
    if (notify)
        Report(kStoreEventOwnChange, entry);
    return entry;
}

// If the bytes do not parse, the result is null with added false; otherwise this is
// AddCertificate.
CertRef CPKIStore::AddEncodedCertificate(std::string_view der, bool notify, bool* added) {
    auto certificate = CX509Certificate::FromDer(der);
    if (!certificate) {
        if (added != nullptr)
            *added = false;
        return nullptr;
    }
    return AddCertificate(certificate, notify, added);
}

bool CPKIStore::DeleteCertificate(const CX509Certificate& certificate, bool notify) {
    CertRef entry = Find(certificate);
    if (!entry)
        return false;
    // The own-change event is sent before the file is removed, while the entry is still listed,
    // and also when the removal then fails.
    if (notify)
        Report(kStoreEventOwnChange, entry);
    const std::lock_guard<std::mutex> resync(m_resyncLock);
    std::string folder;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        folder = m_folder;
    }
    if (!entry->file.empty()) {
        std::error_code error;
        // A memory entry has no file. remove does not treat an already missing file as an error;
        // any other error keeps the entry listed and returns false.
        std::filesystem::remove(folder + "/" + entry->file, error);
        if (error)
            return false;
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto before = m_list.size();
    // Erases by DER match, so every entry of the certificate goes. The result is false if another
    // change removed it first.
    std::erase_if(m_list, [&](const CertRef& e) { return e->cert->Der() == certificate.Der(); });
    return m_list.size() != before;
}

bool CPKIStore::StartWatching() {
    std::string folder;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (!m_open || m_memory)
            return false;
        if (m_watchId >= 0)
            return true;
        folder = m_folder;
    }
    // The notifier may start its thread here, so this call runs outside m_lock.
    const int id = CPKIStoreEventNotifier::Instance().Register(folder, shared_from_this());
    if (id < 0)
        return false;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_watchId = id;
    }
    // Catches up on folder changes made before the watch existed.
    Resynchronise();
    return true;
}

// The id is cleared under the lock first, so CloseLocked and the destructor do not unregister it
// again.
void CPKIStore::StopWatching() {
    int id = -1;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        id = m_watchId;
        m_watchId = -1;
    }
    if (id >= 0)
        CPKIStoreEventNotifier::Instance().Unregister(id, this);
}

bool CPKIStore::IsWatched() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_watchId >= 0;
}

// Builds both difference lists under m_resyncLock and m_lock, takes the folder's list, then
// reports outside both locks: the gone entries first, then the appeared ones. Example: list {A, B
// without key}, folder {B with key, C}. A and the old B are reported gone; the new B and C are
// reported as appeared.
void CPKIStore::Resynchronise() {
    std::vector<CertRef> gone;
    std::vector<CertRef> appeared;
    {
        const std::lock_guard<std::mutex> resync(m_resyncLock);
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (!m_open || m_memory)
                return;
        }
        const std::vector<CertRef> now = ReadFolder();
        const std::lock_guard<std::mutex> hold(m_lock);
        // Checked again after the unlocked read. A store closed meanwhile keeps its emptied list
        // and reports nothing.
        if (!m_open)
            return;
        for (const CertRef& entry : m_list)
            if (std::none_of(now.begin(), now.end(),
                             [&](const CertRef& e) { return SameEntry(*e, *entry); }))
                gone.push_back(entry);
        for (const CertRef& entry : now)
            if (std::none_of(m_list.begin(), m_list.end(),
                             [&](const CertRef& e) { return SameEntry(*e, *entry); }))
                appeared.push_back(entry);
        // The list becomes exactly the folder's list. Matching entries are also replaced by the
        // new objects.
        m_list = now;
    }
    for (const CertRef& entry : gone)
        Report(kStoreEventDisappeared, entry);
    for (const CertRef& entry : appeared)
        Report(kStoreEventAppeared, entry);
}

// Finds the listed entry, then reads <base>.key beside its file under the size cap. Gives nothing
// for an unknown certificate, an entry without a file, or a key file that cannot be read as a
// private file. On success the caller holds the key text.
std::optional<std::string> CPKIStore::ReadPrivateKey(const CX509Certificate& certificate) const {
    const CertRef entry = Find(certificate);
    std::string folder;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        folder = m_folder;
    }
    if (!entry || entry->file.empty() || folder.empty())
        return std::nullopt;
    std::string key;
    if (ReadPrivateFile(folder + "/" + BaseName(entry->file) + ".key", kMaxKeyFileBytes, key) !=
        FileStatus::Ok) {
        SecureWipeText(key);
        return std::nullopt;
    }
    return key;
}

std::optional<std::string> CPKIStore::EncryptFor(const CX509Certificate& certificate,
                                                 std::string_view data) const {
    if (!IsOpen())
        return std::nullopt;
    return SealEnveloped(certificate, data);
}

// The lookup works on a copy of the list taken before decryption. It tries the listed certificates
// with a key flag that the recipient id names, and reads a key file only when asked. The first
// readable key wins.
std::optional<std::string> CPKIStore::Decrypt(std::string_view data) const {
    if (!IsOpen())
        return std::nullopt;
    const std::vector<CertRef> list = Certificates();
    return OpenEnveloped(
        data, [&](const RecipientId& id, std::string& keyOut, CertificatePtr& certificateOut) {
            for (const CertRef& entry : list) {
                if (!entry->hasPrivateKey || !NamesCertificate(id, *entry->cert))
                    continue;
                auto key = ReadPrivateKey(*entry->cert);
                if (!key)
                    continue;
                keyOut = std::move(*key);
                certificateOut = entry->cert;
                return true;
            }
            return false;
        });
}

std::optional<std::string> CPKIStore::SignDetached(const CX509Certificate& certificate,
                                                   std::string_view data) const {
    if (!IsOpen())
        return std::nullopt;
    auto keyBytes = ReadPrivateKey(certificate);
    if (!keyBytes)
        return std::nullopt;
    // The key bytes are wiped right after parsing. A key that does not belong to the certificate
    // gives no signature.
    const auto key = CPrivateKey::FromPkcs8(*keyBytes);
    SecureWipeText(*keyBytes);
    if (!key || !key->Matches(certificate))
        return std::nullopt;
    return pki::SignDetached(certificate, *key, data);
}

bool CPKIStore::VerifyDetached(const CX509Certificate& certificate, std::string_view data,
                               std::string_view signature) const {
    // Checking a signature needs no key, only an open store; received signatures with broken
    // digests are still checked.
    return IsOpen() &&
           pki::VerifyDetached(certificate, data, signature, legacy::kAcceptBrokenSignatureDigests);
}

bool CPKIStore::TryPrivateKey(const CX509Certificate& certificate) const {
    // Proves the key by signing a fixed short text. The result is true only when the key file is
    // readable, parses, matches the certificate and signs.
    return SignDetached(certificate, "dummy").has_value();
}

namespace {

// Opens a fresh store of that name on each call. A store that cannot be opened or loaded adds no
// certificates instead of failing the check.
std::vector<CertificatePtr> StoreCertificates(std::string_view name) {
    std::vector<CertificatePtr> out;
    auto store = CPKIStore::Create();
    if (!store->OpenSystem(name) || !store->Load())
        return out;
    for (const CertRef& entry : store->Certificates())
        out.push_back(entry->cert);
    return out;
}

} // namespace

// The chain is checked against whatever "CA" and "Root" hold at the moment of the call.
ChainVerdict VerifyWithUserStores(const CX509Certificate& certificate, int64_t now) {
    return VerifyCertificateChain(certificate, StoreCertificates("CA"), StoreCertificates("Root"),
                                  now);
}

} // namespace krel::pki
