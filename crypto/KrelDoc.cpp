#include "crypto/KrelDoc.h"

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyGroups.h"
#include "crypto/KeyManagerSource.h"
#include "crypto/KeyringEntries.h"
#include "crypto/KrelKey.h"
#include "crypto/StoredItemReader.h"
#include "crypto/StoredKeys.h"
#include "foundation/ConfigManager.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace krel {
namespace {

bool IsWildcard(std::string_view text) {
    return text.empty() || text == "*";
}

uint64_t Now() {
    return static_cast<uint64_t>(std::time(nullptr));
}

// Without a user interface: errors go to standard error, questions answer No.
class CUnattendedPrompt final : public CKeyringPrompt {
public:
    void ShowError(const std::string& text, const std::string& caption) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    PasswordAnswer AskPassword(const std::vector<std::unique_ptr<CAbstractAsymKey>>&, std::string&,
                               int&) override {
        return PasswordAnswer::Cancel;
    }
};

} // namespace

// A view update or a message, kept until the keyring's lock is released. Updates name the key
// while the lock is held and carry a copy of it once the work is done.
struct CKrelDoc::Pending {
    bool message = false;
    KeyringHint hint = KeyringHint::Changed;
    const CAbstractAsymKey* key = nullptr;
    std::unique_ptr<CAbstractAsymKey> copy;
    std::string text;
    std::string caption;
};

// Holds the keyring's lock; the outermost guard turns the pending updates into copies, drops
// repeats, releases the lock and only then delivers them.
class CKrelDoc::Guard {
public:
    explicit Guard(CKrelDoc& doc) : m_doc(doc), m_lock(doc.m_lock) { ++m_doc.m_depth; }
    ~Guard() {
        // The usage shares of the groups that changed, once for the whole operation.
        if (m_doc.m_depth == 1 && m_doc.m_series == 0 && !m_doc.m_loading)
            m_doc.ShareOutdatedUses();
        if (--m_doc.m_depth != 0)
            return;
        std::vector<Pending> pending = Settle();
        m_lock.unlock();
        m_doc.Deliver(pending, nullptr);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::vector<Pending> Settle() {
        std::vector<Pending> all;
        all.swap(m_doc.m_pending);
        if (all.empty())
            return all;
        // Only the last change of a key is worth telling; keys gone meanwhile are not told.
        std::unordered_set<const CAbstractAsymKey*> changed;
        std::vector<Pending> kept;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (!it->message && it->key != nullptr) {
                if (!m_doc.m_entries.Holds(it->key))
                    continue;
                if (it->hint == KeyringHint::Changed && !changed.insert(it->key).second)
                    continue;
                it->copy = it->key->Clone();
                it->key = nullptr;
            }
            kept.push_back(std::move(*it));
        }
        std::reverse(kept.begin(), kept.end());
        return kept;
    }

    CKrelDoc& m_doc;
    std::unique_lock<std::recursive_mutex> m_lock;
};

CKrelDoc::CKrelDoc() : CKrelDoc(Options{}) {}

CKrelDoc::CKrelDoc(Options options) : m_options(std::move(options)) {
    if (m_options.prompt == nullptr) {
        m_ownPrompt = std::make_unique<CUnattendedPrompt>();
        m_options.prompt = m_ownPrompt.get();
    }
    if (!m_options.isRegisteredService)
        m_options.isRegisteredService = [](std::string_view s) { return NamesEqual(s, "MSN"); };
    if (!m_options.applyEdits)
        m_options.applyEdits = [](const std::vector<reg::RegistryEdit>& edits) {
            return reg::ApplyEdits(HKEY_CURRENT_USER, edits);
        };
}

CKrelDoc::~CKrelDoc() = default;

CKeyringPrompt& CKrelDoc::Prompt() {
    return *m_options.prompt;
}

void CKrelDoc::AddView(CKeyringView* view) {
    std::unique_lock lock(m_viewsLock);
    if (view != nullptr && std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
}

void CKrelDoc::RemoveView(CKeyringView* view) {
    std::unique_lock lock(m_viewsLock);
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void CKrelDoc::Hint(KeyringHint hint, const CAbstractAsymKey* key) {
    {
        // Nobody to tell (the program without a window, a keyring loading before its list
        // exists): nothing is kept. A view added later asks for every key (RefreshViews).
        std::shared_lock lock(m_viewsLock);
        if (m_views.empty())
            return;
    }
    Pending pending;
    pending.hint = hint;
    // A removed key is gone by the time the lock is released: copy it now.
    if (key != nullptr && hint == KeyringHint::Removed)
        pending.copy = key->Clone();
    else
        pending.key = key;
    m_pending.push_back(std::move(pending));
}

void CKrelDoc::Message(std::string text, std::string caption) {
    Pending pending;
    pending.message = true;
    pending.text = std::move(text);
    pending.caption = std::move(caption);
    m_pending.push_back(std::move(pending));
}

void CKrelDoc::Deliver(std::vector<Pending>& pending, CKeyringView* onlyView) {
    for (const Pending& p : pending) {
        if (p.message) {
            Prompt().ShowError(p.text, p.caption);
            continue;
        }
        // The views are called under the shared lock, so that RemoveView (exclusive) returns
        // only once no update of the removed view is under way.
        std::shared_lock lock(m_viewsLock);
        if (onlyView != nullptr) { // the caller keeps this view alive
            onlyView->OnKeyringUpdate(p.hint, p.copy.get());
            continue;
        }
        for (CKeyringView* view : m_views)
            view->OnKeyringUpdate(p.hint, p.copy.get());
    }
}

void CKrelDoc::ReportStorageError(const CAbstractAsymKey& key) {
    if (const auto* own = dynamic_cast<const CKrelKey*>(&key);
        own != nullptr && !own->GetStorageError().empty())
        Message(own->GetStorageError(), Text(kTextSecureStorageCaption));
}

bool CKrelDoc::Save(CAbstractAsymKey& key) {
    // A key whose identifier was computed would go under the old value name
    // "0xffffffffffffffff;<email>", which every such key of the account shares, so that one
    // would overwrite the other. The keyring keeps every key under its current name.
    auto* own = dynamic_cast<CKrelKey*>(&key);
    const bool saved = own != nullptr && own->GetStoredNameForm() == StoredNameForm::Old
                           ? own->RenameStoredValue()
                           : key.SaveToStorage();
    ReportStorageError(key);
    if (!saved)
        Message(Text(kTextWriteError), Text(kTextAppTitle));
    return saved;
}

bool CKrelDoc::ApplyEdits(const std::vector<reg::RegistryEdit>& edits) {
    if (m_options.applyEdits(edits) == RegStatus::Ok)
        return true;
    Message(Text(kTextWriteError), Text(kTextAppTitle));
    return false;
}

void CKrelDoc::ClearEntries() {
    m_entries.Clear();
    m_secretSharesOutdated = false;
    m_outdatedShareEmails.clear();
}

// ---- Loading ----

bool CKrelDoc::LoadKeyring() {
    {
        Guard guard(*this);
        if (GetIntSetting(KrelKeyVersion) >= 3) {
            Message(Text(kTextIncompatibleKeyring), Text(kTextAppTitle));
            return false;
        }
        // A migration that stopped halfway is tried again at the next start.
        if (GetIntSetting(MigrationFromKrel1x) == 0 &&
            MigrateOldKeys([this](const auto& edits) { return ApplyEdits(edits); }))
            SetIntSetting(MigrationFromKrel1x, 1);
        // The usage shares are worked out once all keys are there.
        m_loading = true;
        for (const std::string& path : StoredKeyringPaths()) {
            if (m_options.stop.stop_requested())
                break;
            ReadKeyringKey(path);
        }
        // The program is ending: what was read is enough for its shut-down.
        if (m_options.stop.stop_requested()) {
            m_loading = false;
            return false;
        }
        SetIntSetting(KrelKeyVersion, 2);
    }
    // The plug-ins' keys, gathered without the lock (the plug-ins keep their own objects).
    std::vector<std::unique_ptr<CAbstractAsymKey>> pluginKeys;
    if (m_options.keyManagers != nullptr)
        m_options.keyManagers->EnumerateKeys(
            [&](const CAbstractAsymKey& key) { pluginKeys.push_back(key.Clone()); });
    Guard guard(*this);
    for (auto& key : pluginKeys)
        AddKey(std::move(key));
    m_loading = false;
    RecomputeAllUsageShares();
    NormalizeDefaults();
    return true;
}

bool CKrelDoc::ReadKeyringKey(const std::string& path) {
    // A plain item of the system's own key, read on any thread: its XML into the key's
    // attributes is most of the work of loading a key, whose key material is decoded only when
    // first needed. Whatever is left null (a sealed item or a plug-in's key, which reach the
    // secure store or a plug-in, an item that does not read) is for the caller's thread.
    struct Item {
        std::unique_ptr<CAbstractAsymKey> key;
        CKeyringEntries::Info info; // read from the key on the thread that read it
        bool misplaced = false;
        // The caller's thread reads a value left unread, and moves a misplaced one by its name.
        bool NeedsValue() const { return !key || misplaced; }
    };
    // A key of ours found anywhere but under its current name (an old value name, a
    // per-service subkey of earlier versions) is misplaced: it moves there in one step, so that
    // it can be removed and replaced like any other.
    const auto place = [&](Item& item, std::string_view name) {
        item.info = CKeyringEntries::InfoOf(*item.key);
        auto* own = dynamic_cast<CKrelKey*>(item.key.get());
        if (own == nullptr)
            return;
        own->SetStoredNameForm(StoredNameForm::Current);
        item.misplaced = !IsStoredInPlace(*own, path, name);
    };
    const auto readOwn = [&](const StoredValue& value) {
        Item item;
        if (m_options.stop.stop_requested())
            return item; // no more keys are added
        const std::string_view text = value.text;
        if (!text.empty())
            item.key = ReadPlainStoredItem(text);
        if (item.key)
            place(item, value.name);
        return item;
    };
    // The items are read while the database is: every value in one reading of it.
    CStoredItemReader<Item, decltype(readOwn)> items(readOwn);
    const RegStatus status =
        reg::ForEachValue(HKEY_CURRENT_USER, path, [&](const RegistryValueView& value) {
            if (!m_options.stop.stop_requested())
                items.Add(value);
        });
    if (status == RegStatus::NotFound)
        return false;
    Guard guard(*this);
    m_entries.Reserve(items.Count());
    // A stop request ends the load between two keys.
    items.TakeAll([&](const StoredValue& value, Item item) {
        if (m_options.stop.stop_requested())
            return;
        if (!item.key) {
            std::string error;
            item.key = ReadStoredItem(value.text, m_options.keyManagers, error);
            if (!item.key) {
                if (!error.empty())
                    Message(error, Text(kTextSecureStorageCaption));
                return;
            }
            place(item, value.name);
        }
        if (FindEqual(*item.key, item.info.own, item.info.id) != nullptr)
            return;
        if (item.misplaced) {
            auto& own = dynamic_cast<CKrelKey&>(*item.key);
            const KeyStorageItem stored =
                own.MakeStorageItem(SecureKeyStorageOn() || WasSealed(own));
            ReportStorageError(own);
            ApplyEdits(MoveItemEdits(path, value.name, stored));
        }
        AddNewKey(std::move(item.key), std::move(item.info));
    });
    return true;
}

// ---- Login ----

bool CKrelDoc::IsUsableKey(const CAbstractAsymKey& key) const {
    if (key.GetHash() == "-")
        return false;
    const std::string service = key.GetService();
    return IsWildcard(service) || m_options.isRegisteredService(service);
}

int CKrelDoc::Login(std::string_view password, const CAbstractAsymKey* selected, bool retry) {
    Guard guard(*this);
    bool candidate = false;
    bool success = false;
    for (const auto& [order, key] : m_entries.Secret()) {
        if (!IsUsableKey(*key))
            continue;
        if (selected != nullptr && !key->IsEqual(selected))
            continue;
        candidate = true;
        if (key->IsOpen() || key->Open(password)) {
            Hint(KeyringHint::Changed, key);
            if (selected != nullptr || key->IsDefault())
                success = true;
        }
    }
    if (selected != nullptr && success && retry)
        (void)Login(password, nullptr, false); // other keys that share the password
    if (success)
        return kLoginOpened;
    if (candidate)
        return kLoginWrongPassword;
    return RegistryGetInt(kSettingsPath, "WizardAtStartup", 1) != 0 ? kLoginWantsWizard
                                                                    : kLoginNoKeys;
}

bool CKrelDoc::AreSecretKeysOpen() {
    Guard guard(*this);
    return std::none_of(
        m_entries.Secret().begin(), m_entries.Secret().end(),
        [&](const auto& entry) { return IsUsableKey(*entry.second) && !entry.second->IsOpen(); });
}

void CKrelDoc::CloseSecretKeys() {
    Guard guard(*this);
    for (const auto& [order, key] : m_entries.Secret()) {
        if (key->IsOpen()) {
            key->Close();
            Hint(KeyringHint::Changed, key);
        }
    }
}

// ---- Lookups ----

CAbstractAsymKey* CKrelDoc::FindEqual(const CAbstractAsymKey& key) const {
    const bool own = dynamic_cast<const CKrelKey*>(&key) != nullptr;
    return FindEqual(key, own, own ? key.GetId() : 0);
}

CAbstractAsymKey* CKrelDoc::FindEqual(const CAbstractAsymKey& key, bool own, uint64_t id) const {
    // A key of the system's own kind equals only an entry of that kind with its identifier;
    // the entries of other kinds (plug-ins' keys) each decide for themselves.
    std::vector<CAbstractAsymKey*> candidates;
    if (own)
        m_entries.WithId(id, candidates);
    for (const auto& [order, entry] : m_entries.Foreign())
        candidates.push_back(entry);
    CAbstractAsymKey* first = nullptr;
    for (CAbstractAsymKey* entry : candidates)
        if ((first == nullptr || m_entries.Of(entry).order < m_entries.Of(first).order) &&
            entry->IsEqual(&key))
            first = entry;
    return first;
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::GetFirstSecretKey(int& position) {
    position = 0;
    return GetNextSecretKey(position);
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::GetNextSecretKey(int& position) {
    Guard guard(*this);
    const CKeyringEntries::List& keys = m_entries.All();
    for (size_t i = static_cast<size_t>(std::max(position, 0)); i < keys.size(); ++i)
        if (m_entries.Of(keys[i].get()).secret) {
            position = static_cast<int>(i) + 1;
            return keys[i]->Clone();
        }
    position = static_cast<int>(keys.size());
    return nullptr;
}

bool CKrelDoc::Matches(const CAbstractAsymKey& key, const KeyQuery& query) const {
    if (query.account && !key.MatchesAccount(*query.account))
        return false;
    if (query.idText && key.GetIdText() != *query.idText)
        return false;
    if (query.pluginName && !NamesEqual(key.GetPluginName(), *query.pluginName))
        return false;
    const std::optional<std::string_view> service =
        query.service ? std::optional<std::string_view>(*query.service) : std::nullopt;
    if (!key.MatchesService(service, false))
        return false;
    if (query.size != 0 && key.GetSize() != query.size)
        return false;
    if (query.cipherPattern && !key.MatchesCipher(*query.cipherPattern))
        return false;
    return IsUsableKey(key);
}

std::vector<CAbstractAsymKey*> CKrelDoc::MatchingEntries(const KeyQuery& query,
                                                         bool secretOnly) const {
    std::vector<CAbstractAsymKey*> candidates;
    // By identifier or by account only the entries the index gives can match. The system's
    // own keys write their identifier in 16 digits; a plug-in's key may write its own (a
    // certificate's identity): those few entries are always looked at.
    if (query.idText) {
        m_entries.WithIdText(*query.idText, candidates);
    } else if (query.account) {
        m_entries.WithAccount(*query.account, candidates);
    } else if (secretOnly) {
        for (const auto& [order, entry] : m_entries.Secret())
            candidates.push_back(entry);
    } else {
        for (const auto& key : m_entries.All())
            candidates.push_back(key.get());
    }
    // An entry found under two names comes once.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::erase_if(candidates, [&](const CAbstractAsymKey* key) {
        return (secretOnly && !m_entries.Of(key).secret) || !Matches(*key, query);
    });
    return candidates;
}

CAbstractAsymKey* CKrelDoc::FindLastEntry(const KeyQuery& query, bool secretOnly) const {
    CAbstractAsymKey* last = nullptr;
    if (query.account && !query.idText)
        return m_entries.LastOfAccount(*query.account, [&](const CAbstractAsymKey& key) {
            return (!secretOnly || m_entries.Of(&key).secret) && Matches(key, query);
        });
    for (CAbstractAsymKey* key : MatchingEntries(query, secretOnly))
        if (last == nullptr || m_entries.Of(key).order > m_entries.Of(last).order)
            last = key;
    return last;
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::FindLast(const KeyQuery& query, bool secretOnly) {
    Guard guard(*this);
    const CAbstractAsymKey* found = FindLastEntry(query, secretOnly);
    return found != nullptr ? found->Clone() : nullptr;
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::FindKey(const KeyQuery& query) {
    return FindLast(query, false);
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::FindSecretKey(const KeyQuery& query) {
    return FindLast(query, true);
}

std::vector<std::unique_ptr<CAbstractAsymKey>> CKrelDoc::FindKeys(const KeyQuery& query) {
    Guard guard(*this);
    std::vector<CAbstractAsymKey*> entries = MatchingEntries(query, false);
    std::sort(entries.begin(), entries.end(), [&](const auto* a, const auto* b) {
        return m_entries.Of(a).order < m_entries.Of(b).order;
    });
    std::vector<std::unique_ptr<CAbstractAsymKey>> keys;
    keys.reserve(entries.size());
    for (const CAbstractAsymKey* entry : entries)
        keys.push_back(entry->Clone());
    return keys;
}

// Candidates: secret keys (open ones only, when asked) of the size and scheme, of the service
// (not strict), for the account (keys for any account included), enabled, not expired, usable
// and, with a plug-in list, of the system or of a listed plug-in. A later candidate replaces
// the best so far when it alone matches the account (A) or alone the service exactly (S), in
// the order A then S when the account is preferred, S then A otherwise; when neither decides,
// when it is a default key.
std::unique_ptr<CAbstractAsymKey>
CKrelDoc::SelectSecretKey(std::optional<std::string_view> account,
                          std::optional<std::string_view> service, std::string_view cipherPattern,
                          uint32_t size, bool openOnly, std::optional<std::string_view> pluginList,
                          bool preferAccount) {
    std::vector<std::string_view> plugins;
    if (pluginList) {
        for (size_t start = 0; start <= pluginList->size();) {
            size_t end = pluginList->find(';', start);
            if (end == std::string_view::npos)
                end = pluginList->size();
            const std::string_view name = TrimBlanks(pluginList->substr(start, end - start));
            if (!name.empty())
                plugins.push_back(name);
            start = end + 1;
        }
    }
    const bool anyAccount = !account || IsWildcard(*account);
    Guard guard(*this);
    const CAbstractAsymKey* best = nullptr;
    bool bestA = false;
    bool bestS = false;
    for (const auto& [order, key] : m_entries.Secret()) {
        if (openOnly && !key->IsOpen())
            continue;
        if ((size != 0 && key->GetSize() != size) || !key->MatchesCipher(cipherPattern) ||
            !key->MatchesService(service, false))
            continue;
        if (!anyAccount && !IsWildcard(key->GetEmail()) && !key->MatchesAccount(account))
            continue;
        if (key->IsDisabled() || key->IsExpired() || !IsUsableKey(*key))
            continue;
        if (pluginList) {
            const std::string plugin = key->GetPluginName();
            if (!plugin.empty() && std::none_of(plugins.begin(), plugins.end(), [&](auto name) {
                    return NamesEqual(name, plugin);
                }))
                continue;
        }
        const bool a = key->MatchesAccount(account);
        const bool s = service && NamesEqual(key->GetService(), *service);
        bool replace = best == nullptr;
        if (!replace) {
            const std::pair<bool, bool> rounds[2] = {
                preferAccount ? std::make_pair(a, bestA) : std::make_pair(s, bestS),
                preferAccount ? std::make_pair(s, bestS) : std::make_pair(a, bestA)};
            bool decided = false;
            for (const auto& [mine, theirs] : rounds)
                if (mine != theirs) {
                    replace = mine;
                    decided = true;
                    break;
                }
            if (!decided)
                replace = key->IsDefault();
        }
        if (replace) {
            best = key;
            bestA = a;
            bestS = s;
        }
    }
    return best != nullptr ? best->Clone() : nullptr;
}

bool CKrelDoc::HasSecretKeyFor(std::optional<std::string_view> account,
                               std::optional<std::string_view> service,
                               std::string_view cipherPattern, uint32_t size) {
    return SelectSecretKey(account, service, cipherPattern, size, false, std::nullopt, false) !=
           nullptr;
}

int CKrelDoc::ClassifyPublicKey(const CAbstractAsymKey* received) {
    if (received == nullptr)
        return -1;
    KeyQuery query;
    query.account = received->GetEmail();
    query.service = received->GetService();
    query.cipherPattern = received->GetCipher();
    query.size = received->GetSize();
    query.idText = received->GetIdText();
    if (const auto found = FindKey(query))
        return PublicKeyMaterial(found->GetPubKey()) == PublicKeyMaterial(received->GetPubKey())
                   ? 0
                   : 1;
    query.idText.reset();
    if (FindKey(query))
        return 3;
    query.cipherPattern.reset();
    query.size = 0;
    return FindKey(query) ? 4 : 2;
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::FindEqualKey(const CAbstractAsymKey& key) {
    Guard guard(*this);
    const CAbstractAsymKey* entry = FindEqual(key);
    return entry != nullptr ? entry->Clone() : nullptr;
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::FindIdConflict(const CAbstractAsymKey& key) {
    Guard guard(*this);
    std::vector<CAbstractAsymKey*> sameId;
    m_entries.WithId(key.GetId(), sameId);
    const std::string material = PublicKeyMaterial(key.GetPubKey());
    const bool secret = key.HasPrivateKey();
    const std::string email = key.GetEmail();
    const CAbstractAsymKey* best = nullptr;
    int bestRank = -1;
    for (const CAbstractAsymKey* entry : sameId) {
        if (PublicKeyMaterial(entry->GetPubKey()) == material)
            continue;
        const CKeyringEntries::Info& info = m_entries.Of(entry);
        const int rank = (info.secret == secret ? 2 : 0) + (info.email == email ? 1 : 0);
        if (rank > bestRank || (rank == bestRank && info.order < m_entries.Of(best).order)) {
            best = entry;
            bestRank = rank;
        }
    }
    return best != nullptr ? best->Clone() : nullptr;
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::FindStoredUnderKeysName(const CAbstractAsymKey& key) {
    if (dynamic_cast<const CKrelKey*>(&key) == nullptr)
        return nullptr;
    Guard guard(*this);
    std::vector<CAbstractAsymKey*> sameId;
    m_entries.WithId(key.GetId(), sameId);
    const std::string email = key.GetEmail();
    const bool secret = key.HasPrivateKey();
    const CAbstractAsymKey* first = nullptr;
    for (const CAbstractAsymKey* entry : sameId) {
        const CKeyringEntries::Info& info = m_entries.Of(entry);
        if (info.own && info.secret == secret && NamesEqual(info.email, email) &&
            (first == nullptr || info.order < m_entries.Of(first).order))
            first = entry;
    }
    return first != nullptr ? first->Clone() : nullptr;
}

bool CKrelDoc::HasKeyWithoutPassword() {
    Guard guard(*this);
    return std::any_of(m_entries.All().begin(), m_entries.All().end(),
                       [](const auto& key) { return !key->IsPasswordProtected(); });
}

void CKrelDoc::EnumKeys(const std::function<bool(const CAbstractAsymKey&)>& callback,
                        std::optional<std::string_view> service, std::string_view cipher,
                        bool includePublic, bool includeSecret) {
    std::vector<std::unique_ptr<CAbstractAsymKey>> chosen;
    {
        Guard guard(*this);
        for (const auto& key : m_entries.All()) {
            if (key->HasPrivateKey() ? !includeSecret : !includePublic)
                continue;
            if (!key->MatchesService(service, false))
                continue;
            if (!IsWildcard(cipher) && !NamesEqual(cipher, key->GetCipher()))
                continue;
            chosen.push_back(key->Clone());
        }
    }
    for (const auto& key : chosen)
        if (!callback(*key))
            break;
}

void CKrelDoc::EnumKeysByAttributes(const std::function<bool(const CAbstractAsymKey&)>& callback,
                                    bool matchAny, const CAttributes& properties,
                                    const CAttributes& status) {
    struct Wanted {
        bool status;
        std::string name;
        CAttributes::e_types type;
        std::string text;
    };
    std::vector<Wanted> wanted;
    properties.ForEach([&](const std::string& n, CAttributes::e_types t, const std::string& v) {
        wanted.push_back({false, n, t, v});
    });
    status.ForEach([&](const std::string& n, CAttributes::e_types t, const std::string& v) {
        wanted.push_back({true, n, t, v});
    });
    std::vector<std::unique_ptr<CAbstractAsymKey>> chosen;
    {
        Guard guard(*this);
        for (const auto& key : m_entries.All()) {
            const auto equal = [&](const Wanted& w) {
                CAttributes::e_types type;
                std::string text;
                const CAttributes& map = w.status ? key->Status() : key->Properties();
                return map.Get(w.name.c_str(), type, text) && type == w.type && text == w.text;
            };
            const bool passes =
                wanted.empty() || (matchAny ? std::any_of(wanted.begin(), wanted.end(), equal)
                                            : std::all_of(wanted.begin(), wanted.end(), equal));
            if (passes)
                chosen.push_back(key->Clone());
        }
    }
    for (const auto& key : chosen)
        if (!callback(*key))
            break;
}

// ---- Groups, default flags and usage shares ----

void CKrelDoc::NormalizeDefaults() {
    Guard guard(*this);
    std::vector<const CAbstractAsymKey*> keys;
    keys.reserve(m_entries.Secret().size());
    for (const auto& [order, key] : m_entries.Secret())
        keys.push_back(key);
    const std::vector<bool> defaults = NormalizedDefaults(keys);
    size_t index = 0;
    for (const auto& [order, key] : m_entries.Secret()) {
        const bool wanted = defaults[index++];
        if (key->IsDefault() == wanted)
            continue;
        key->Properties().SetUInt(keyattr::kDefault, wanted ? 1 : 0);
        Hint(KeyringHint::Changed, key);
    }
}

// A secret key's group is every secret key; a public key's, the public keys of exactly its
// e-mail text. Keys that keep their storage when replaced take no part.
void CKrelDoc::RecomputeUsageShares(const CAbstractAsymKey& key, bool increment) {
    Guard guard(*this);
    // While the keyring loads, the shares are worked out once all keys are there.
    if (m_loading && !increment)
        return;
    const bool secret = key.HasPrivateKey();
    if (increment) {
        CAbstractAsymKey* member = FindEqual(key);
        if (member != nullptr && !member->KeepsStorageWhenReplaced() &&
            m_entries.Of(member).secret == secret &&
            (secret || m_entries.Of(member).email == key.GetEmail())) {
            member->IncrementUsageCount();
            Save(*member);
        }
    }
    if (secret)
        m_secretSharesOutdated = true;
    else
        m_outdatedShareEmails.insert(key.GetEmail());
}

void CKrelDoc::ShareOutdatedUses() {
    if (m_loading)
        return;
    const auto share = [&](std::vector<CAbstractAsymKey*> group) {
        std::erase_if(group, [](const CAbstractAsymKey* member) {
            return member->KeepsStorageWhenReplaced();
        });
        ShareUses(group);
        for (CAbstractAsymKey* member : group)
            Hint(KeyringHint::Changed, member);
    };
    if (std::exchange(m_secretSharesOutdated, false)) {
        std::vector<CAbstractAsymKey*> group;
        group.reserve(m_entries.Secret().size());
        for (const auto& [order, member] : m_entries.Secret())
            group.push_back(member);
        share(std::move(group));
    }
    for (const std::string& email : std::exchange(m_outdatedShareEmails, {}))
        share(m_entries.PublicOfEmail(email));
}

void CKrelDoc::RecomputeAllUsageShares() {
    Guard guard(*this);
    m_secretSharesOutdated = false;
    m_outdatedShareEmails.clear();
    std::vector<CAbstractAsymKey*> secret;
    // The public keys with the e-mails that the entries' information holds.
    std::vector<std::pair<std::string_view, CAbstractAsymKey*>> publicKeys;
    publicKeys.reserve(m_entries.Count());
    for (const auto& key : m_entries.All()) {
        if (key->KeepsStorageWhenReplaced())
            continue;
        const CKeyringEntries::Info& info = m_entries.Of(key.get());
        if (info.secret)
            secret.push_back(key.get());
        else
            publicKeys.emplace_back(info.email, key.get());
    }
    ShareUses(secret);
    ShareUsesByEmail(std::move(publicKeys));
    for (const auto& key : m_entries.All())
        Hint(KeyringHint::Changed, key.get());
}

// ---- Changes ----

bool CKrelDoc::AddKey(std::unique_ptr<CAbstractAsymKey> key) {
    if (!key)
        return false;
    Guard guard(*this);
    CKeyringEntries::Info info = CKeyringEntries::InfoOf(*key);
    if (FindEqual(*key, info.own, info.id) != nullptr)
        return false;
    AddNewKey(std::move(key), std::move(info));
    return true;
}

void CKrelDoc::AddNewKey(std::unique_ptr<CAbstractAsymKey> key, CKeyringEntries::Info info) {
    // Keys of one account show one name: the name of its first key.
    const CAbstractAsymKey* first =
        info.secret ? nullptr : m_entries.FirstPublicOfEmail(info.email);
    if (first != nullptr) {
        const std::string name = first->GetName();
        if (!name.empty() && name != key->GetName()) {
            key->SetName(name);
            // Only a key that is kept is saved again; one added for this run stays out.
            if (key->GetStorageState() == kKeyStoredPermanently)
                Save(*key);
        }
    }
    CAbstractAsymKey& added = m_entries.Append(std::move(key), std::move(info));
    Hint(KeyringHint::Added, &added);
    RecomputeUsageShares(added, false);
}

bool CKrelDoc::AddKeyCopy(const CAbstractAsymKey& key) {
    return AddKey(key.Clone());
}

bool CKrelDoc::StoreKey(const CAbstractAsymKey& key) {
    Guard guard(*this);
    CAbstractAsymKey* entry = FindEqual(key);
    if (entry == nullptr)
        return false;
    // An older key of the same identifier and account with other key material goes.
    std::unique_ptr<CAbstractAsymKey> older;
    std::vector<CAbstractAsymKey*> sameId;
    m_entries.WithId(entry->GetId(), sameId);
    std::sort(sameId.begin(), sameId.end(), [&](const auto* a, const auto* b) {
        return m_entries.Of(a).order < m_entries.Of(b).order;
    });
    for (CAbstractAsymKey* other : sameId) {
        // The e-mail as the store compares value names: a key of the same identifier whose
        // e-mail differs only in case is stored under the same name.
        if (other == entry || other->GetIdText() != entry->GetIdText() ||
            !NamesEqual(other->GetEmail(), entry->GetEmail()) ||
            PublicKeyMaterial(other->GetPubKey()) == PublicKeyMaterial(entry->GetPubKey()))
            continue;
        older = m_entries.Take(other);
        break;
    }
    entry->SetStorageState(kKeyStoredPermanently);
    const bool saved = Save(*entry);
    if (older) {
        Hint(KeyringHint::Removed, older.get());
        RecomputeUsageShares(*entry, false);
    }
    Hint(KeyringHint::Stored, entry);
    return saved;
}

bool CKrelDoc::RemoveKey(const CAbstractAsymKey& key, bool deleteStored) {
    Guard guard(*this);
    CAbstractAsymKey* entry = FindEqual(key);
    if (entry == nullptr)
        return false;
    if (deleteStored && entry->CanRemoveFromStorage() && !entry->RemoveFromStorage()) {
        Message(Text(kTextWriteError), Text(kTextAppTitle));
        return false;
    }
    const std::unique_ptr<CAbstractAsymKey> removed = m_entries.Take(entry);
    Hint(KeyringHint::Removed, removed.get());
    RecomputeUsageShares(*removed, false);
    return true;
}

bool CKrelDoc::RemoveAllKeysOfAccount(std::string_view email) {
    Guard guard(*this);
    KeyQuery query;
    query.account = std::string(email);
    // Each pass removes one key; a key that cannot be removed ends the work.
    while (const auto found = FindKey(query))
        if (!RemoveKey(*found, true))
            return false;
    return true;
}

bool CKrelDoc::ReplaceStored(CAbstractAsymKey& oldKey, CAbstractAsymKey* replacement) {
    if (replacement == nullptr)
        return !oldKey.CanRemoveFromStorage() || oldKey.RemoveFromStorage();
    if (oldKey.KeepsStorageWhenReplaced())
        return Save(*replacement);
    auto* oldOwn = dynamic_cast<CKrelKey*>(&oldKey);
    auto* newOwn = dynamic_cast<CKrelKey*>(replacement);
    if (oldOwn == nullptr || newOwn == nullptr) {
        oldKey.RemoveFromStorage();
        return Save(*replacement);
    }
    // Both values change in one transaction: the old key's value goes only when the new
    // one is written.
    const KeyStorageItem item = newOwn->MakeStorageItem(SecureKeyStorageOn());
    ReportStorageError(*newOwn);
    return ApplyEdits(ReplaceItemEdits(*oldOwn, item));
}

bool CKrelDoc::UpdateKey(const CAbstractAsymKey& key, bool save) {
    Guard guard(*this);
    CAbstractAsymKey* current = FindEqual(key);
    if (current == nullptr)
        return false;
    std::unique_ptr<CAbstractAsymKey> replacement = key.Clone();
    const std::string oldName = current->GetName();
    if (save && !ReplaceStored(*current, replacement.get()))
        return false;
    CAbstractAsymKey* entry = replacement.get();
    m_entries.Replace(current, std::move(replacement));
    if (entry->HasPrivateKey()) {
        NormalizeDefaults();
    } else if (entry->GetName() != oldName) {
        for (CAbstractAsymKey* other : m_entries.PublicOfEmail(entry->GetEmail())) {
            if (other == entry)
                continue;
            other->SetName(entry->GetName());
            Save(*other);
            Hint(KeyringHint::Changed, other);
        }
    }
    Hint(KeyringHint::Changed, entry);
    return true;
}

bool CKrelDoc::SetDefaultKey(const CAbstractAsymKey& key) {
    Guard guard(*this);
    const CAbstractAsymKey* chosen = FindEqual(key);
    if (chosen == nullptr || !chosen->HasPrivateKey())
        return false;
    bool saved = true;
    for (const auto& [order, other] : m_entries.Secret()) {
        if (other != chosen && !SameKeyGroup(*chosen, *other))
            continue;
        const bool wanted = other == chosen;
        if (other->IsDefault() == wanted)
            continue;
        other->Properties().SetUInt(keyattr::kDefault, wanted ? 1 : 0);
        saved = Save(*other) && saved;
        Hint(KeyringHint::Changed, other);
    }
    return saved;
}

bool CKrelDoc::CloseKey(const CAbstractAsymKey& key) {
    Guard guard(*this);
    CAbstractAsymKey* entry = FindEqual(key);
    if (entry == nullptr)
        return false;
    entry->Close();
    Hint(KeyringHint::Changed, entry);
    return true;
}

bool CKrelDoc::IncrementKeyUsage(const CAbstractAsymKey& key) {
    Guard guard(*this);
    const CAbstractAsymKey* entry = FindEqual(key);
    if (entry == nullptr)
        return false;
    RecomputeUsageShares(*entry, true);
    return true;
}

int CKrelDoc::AddNewKeyPair(std::string_view publicText, std::string_view privateText,
                            std::string_view password, const BaseAsymCipherEntry& entry,
                            uint64_t id, std::string_view name, std::string_view email,
                            std::string_view service) {
    CKrelKey::Fields fields;
    fields.email = email;
    fields.publicKey = publicText;
    fields.creationTime = Now();
    fields.name = name;
    fields.cipher = entry.GetFullName();
    fields.size = static_cast<uint32_t>(std::max(entry.KeyBits(), 0));
    fields.id = id;
    fields.trust = 2;
    fields.service = service;
    auto key = std::make_unique<CKrelKey>(fields);
    key->SetStoredNameForm(StoredNameForm::Current); // a new key has no old value name
    if (!key->SetPrivateKey(privateText, password, true))
        return -2;
    Guard guard(*this);
    if (!Save(*key))
        return -2;
    AddKey(std::move(key));
    NormalizeDefaults();
    return 2;
}

int CKrelDoc::ApplyPublicKeyDecision(const CAbstractAsymKey* newKey, const CAbstractAsymKey* oldKey,
                                     int decision) {
    if (newKey == nullptr)
        return -1;
    if (decision < 1 || decision > 6)
        return 0;
    Guard guard(*this);
    if ((decision == 1 || decision == 4) && oldKey != nullptr)
        RemoveKey(*oldKey, true);
    if (decision == 1)
        return 1;
    if (decision == 5 && oldKey != nullptr)
        RemoveAllKeysOfAccount(oldKey->GetEmail());
    std::unique_ptr<CAbstractAsymKey> key = newKey->Clone();
    if (decision == 6)
        key->Properties().SetUInt(keyattr::kDisabled, 1);
    const std::unique_ptr<CAbstractAsymKey> stored = decision == 3 ? nullptr : key->Clone();
    AddKey(std::move(key));
    if (stored)
        StoreKey(*stored);
    Hint(KeyringHint::EndOfList, nullptr);
    return 1;
}

bool CKrelDoc::ReplaceKeyring(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys) {
    const bool secure = SecureKeyStorageOn();
    std::vector<reg::RegistryEdit> edits = EmptyKeyringEdits();
    std::vector<std::unique_ptr<CAbstractAsymKey>> pluginKeys;
    for (const auto& given : keys) {
        if (!given)
            continue;
        std::unique_ptr<CAbstractAsymKey> copy = given->Clone();
        copy->SetStorageState(kKeyStoredPermanently);
        if (auto* own = dynamic_cast<CKrelKey*>(copy.get())) {
            own->SetStoredNameForm(StoredNameForm::Current);
            edits.push_back(StoreItemEdit(own->MakeStorageItem(secure)));
        } else {
            pluginKeys.push_back(std::move(copy));
        }
    }
    {
        Guard guard(*this);
        if (!ApplyEdits(edits))
            return false;
        // The plug-ins' keys that the new keyring does not hold go from their plug-ins,
        // where they allow it; those it holds are saved by their plug-ins.
        for (const auto& key : m_entries.All())
            if (!key->GetPluginName().empty() && key->CanRemoveFromStorage() &&
                std::none_of(pluginKeys.begin(), pluginKeys.end(),
                             [&](const auto& kept) { return kept->IsEqual(key.get()); }))
                key->RemoveFromStorage();
        for (const auto& key : pluginKeys)
            Save(*key);
        ClearEntries();
        Hint(KeyringHint::Emptied, nullptr);
    }
    const bool loaded = LoadKeyring();
    Guard guard(*this);
    Hint(KeyringHint::EndOfList, nullptr);
    return loaded;
}

bool CKrelDoc::WipeKeyring() {
    Guard guard(*this);
    if (!ApplyEdits(EmptyKeyringEdits()))
        return false;
    for (const auto& key : m_entries.All())
        if (!key->GetPluginName().empty() && key->CanRemoveFromStorage())
            key->RemoveFromStorage();
    ClearEntries();
    Hint(KeyringHint::Emptied, nullptr);
    return true;
}

// ---- Key files ----

int CKrelDoc::ReadKeyFile(const std::string& path,
                          std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                          bool* isKeyringFile) {
    KeyFileContents contents = krel::ReadKeyFile(path, m_options.keyManagers);
    if (contents.result != kKeyFileOk)
        return contents.result;
    if (!contents.sealError.empty())
        Prompt().ShowError(contents.sealError, Text(kTextSecureStorageCaption));
    keys = std::move(contents.keys);
    if (isKeyringFile != nullptr)
        *isKeyringFile = contents.keyringFile;
    return kKeyFileOk;
}

bool CKrelDoc::ImportKey(const CAbstractAsymKey& key, const CAbstractAsymKey* replaced) {
    std::unique_ptr<CAbstractAsymKey> kept = key.Clone();
    kept->SetStorageState(kKeyStoredPermanently);
    if (auto* own = dynamic_cast<CKrelKey*>(kept.get()))
        own->SetStoredNameForm(StoredNameForm::Current);
    Guard guard(*this);
    CAbstractAsymKey* existing = replaced != nullptr ? FindEqual(*replaced) : nullptr;
    if (existing != nullptr) {
        // The stored key is replaced in one step, then the entry.
        if (!ReplaceStored(*existing, kept.get()))
            return false;
        const std::unique_ptr<CAbstractAsymKey> removed = m_entries.Take(existing);
        Hint(KeyringHint::Removed, removed.get());
        RecomputeUsageShares(*removed, false);
    } else if (!Save(*kept)) {
        return false;
    }
    return AddKey(std::move(kept));
}

int CKrelDoc::ExportKey(const std::string& path, const CAbstractAsymKey& key) {
    const KeyFileWritten written = ExportKeyFile(path, key);
    if (!written.sealError.empty())
        Prompt().ShowError(written.sealError, Text(kTextSecureStorageCaption));
    return written.result;
}

int CKrelDoc::ExportKeyring(const std::string& path) {
    std::vector<std::unique_ptr<CAbstractAsymKey>> keys;
    {
        Guard guard(*this);
        for (const auto& key : m_entries.All())
            if (key->IsExportable())
                keys.push_back(key->Clone());
    }
    const KeyFileWritten written = ExportKeyringFile(path, keys);
    if (!written.sealError.empty())
        Prompt().ShowError(written.sealError, Text(kTextSecureStorageCaption));
    return written.result;
}

// ---- Views ----

void CKrelDoc::RefreshViews(CKeyringView* view) {
    std::vector<Pending> pending;
    {
        Guard guard(*this);
        for (const auto& key : m_entries.All()) {
            Pending p;
            p.hint = KeyringHint::Added;
            p.copy = key->Clone();
            pending.push_back(std::move(p));
        }
    }
    Pending end;
    end.hint = KeyringHint::EndOfList;
    pending.push_back(std::move(end));
    Deliver(pending, view);
}

void CKrelDoc::UpdateKeyViews(const CAbstractAsymKey* key) {
    Guard guard(*this);
    for (const auto& entry : m_entries.All())
        if (key == nullptr || entry->IsEqual(key))
            Hint(KeyringHint::Changed, entry.get());
}

void CKrelDoc::BeginKeySeries() {
    Guard guard(*this);
    ++m_series;
}

void CKrelDoc::EndKeySeries() {
    Guard guard(*this);
    if (m_series > 0 && --m_series == 0)
        ShareOutdatedUses();
    Hint(KeyringHint::EndOfList, nullptr);
}

uint64_t CKrelDoc::ParseHexId(std::string_view text) {
    return HexToUInt64(text);
}

size_t CKrelDoc::GetCount() {
    Guard guard(*this);
    return m_entries.Count();
}

} // namespace krel
