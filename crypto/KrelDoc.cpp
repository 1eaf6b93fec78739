#include "crypto/KrelDoc.h"

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/KeyManagerSource.h"
#include "crypto/KrelKey.h"
#include "crypto/XMLKeyReader.h"
#include "crypto/XMLKeyWriter.h"
#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <shared_mutex>
#include <unordered_set>

namespace krel {
namespace {

using Kind = reg::RegistryEdit::Kind;

bool IsWildcard(std::string_view text) {
    return text.empty() || text == "*";
}

uint64_t Now() {
    return static_cast<uint64_t>(std::time(nullptr));
}

const char* KeyringPathOf(const CAbstractAsymKey& key) {
    return key.HasPrivateKey() ? kSecretKeyringPath : kPublicKeyringPath;
}

reg::RegistryEdit SetItem(const KeyStorageItem& item) {
    std::vector<uint8_t> bytes(item.text.begin(), item.text.end());
    bytes.push_back(0); // a REG_SZ value holds its terminating NUL
    return {Kind::SetValue, item.path, item.valueName, {REG_SZ, std::move(bytes)}};
}

bool SecureKeyStorageOn() {
    return GetIntSetting(SecureKeyStorage) != 0;
}

// Whether a key was read from a sealed item (it stays sealed when it is stored again).
bool WasSealed(const CAbstractAsymKey& key) {
    uint32_t sealed = 0;
    key.Status().GetUInt(keyattr::kSecureStorage, sealed);
    return sealed != 0;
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
        std::unordered_set<const CAbstractAsymKey*> present;
        for (const auto& key : m_doc.m_keys)
            present.insert(key.get());
        // Only the last change of a key is worth telling; keys gone meanwhile are not told.
        std::unordered_set<const CAbstractAsymKey*> changed;
        std::vector<Pending> kept;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (!it->message && it->key != nullptr) {
                if (present.count(it->key) == 0)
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

// ---- Loading ----

bool CKrelDoc::LoadKeyring() {
    {
        Guard guard(*this);
        if (GetIntSetting(KrelKeyVersion) >= 3) {
            Message(Text(kTextIncompatibleKeyring), Text(kTextAppTitle));
            return false;
        }
        // A migration that stopped halfway is tried again at the next start.
        if (GetIntSetting(MigrationFromKrel1x) == 0 && MigrateOldKeys())
            SetIntSetting(MigrationFromKrel1x, 1);
        ReadKeyringKey(kSecretKeyringPath);
        ReadKeyringKey(kPublicKeyringPath);
        for (const std::string& service : reg::SubKeyNames(HKEY_CURRENT_USER, kPublicKeyringPath))
            ReadKeyringKey(std::string(kPublicKeyringPath) + "\\" + service);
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
    NormalizeDefaults();
    return true;
}

bool CKrelDoc::ReadKeyringKey(const std::string& path) {
    if (!reg::KeyExists(HKEY_CURRENT_USER, path))
        return false;
    Guard guard(*this);
    for (const std::string& name : reg::ValueNames(HKEY_CURRENT_USER, path)) {
        const std::string text = RegistryGetString(path, name);
        if (text.empty())
            continue;
        CXMLKeyReader reader(m_options.keyManagers);
        if (reader.Parse(text, true, false) != kXMLOk)
            continue;
        std::unique_ptr<CAbstractAsymKey> key = reader.ReadKey();
        if (!key) {
            if (!reader.GetLastErrorText().empty())
                Message(reader.GetLastErrorText(), Text(kTextSecureStorageCaption));
            continue;
        }
        if (FindEqual(*key) != m_keys.end())
            continue;
        // A key of ours found anywhere but under its current name (an old value name, a
        // per-service subkey of earlier versions) moves there in one step, so that it can be
        // removed and replaced like any other.
        if (auto* own = dynamic_cast<CKrelKey*>(key.get())) {
            own->SetStoredNameForm(StoredNameForm::Current);
            const std::string canonicalPath = KeyringPathOf(*own);
            const std::string canonicalName = own->StorageValueName(StoredNameForm::Current);
            if (reg::CanonicalKeyPath(path) != reg::CanonicalKeyPath(canonicalPath) ||
                !NamesEqual(name, canonicalName)) {
                const KeyStorageItem item =
                    own->MakeStorageItem(SecureKeyStorageOn() || WasSealed(*own));
                ReportStorageError(*own);
                ApplyEdits({{Kind::DeleteValue, path, name, {}}, SetItem(item)});
            }
        }
        AddKey(std::move(key));
    }
    return true;
}

bool CKrelDoc::MigrateOldKeys() {
    const bool secure = SecureKeyStorageOn();
    // Peers' keys of version 1.x, value by value from a list taken first: a value that cannot
    // be moved stops the migration and stays where it is, with everything after it.
    for (const std::string& name : reg::ValueNames(HKEY_CURRENT_USER, kOldKeysPath)) {
        std::vector<reg::RegistryEdit> edits;
        const std::string publicKey = RegistryGetString(kOldKeysPath, name);
        if (!publicKey.empty()) {
            CKrelKey key(name, publicKey, std::nullopt, Now(), kKeyStoredPermanently);
            key.SetStoredNameForm(StoredNameForm::Current);
            edits.push_back(SetItem(key.MakeStorageItem(secure)));
            edits.push_back({Kind::DeleteValue, kOldKeysDatePath, name, {}});
        }
        edits.push_back({Kind::DeleteValue, kOldKeysPath, name, {}});
        if (!ApplyEdits(edits))
            return false;
    }
    if (reg::KeyExists(HKEY_CURRENT_USER, kOldKeysPath) &&
        !ApplyEdits({{Kind::DeleteTree, kOldKeysPath, {}, {}}}))
        return false;

    // The own key pair of version 1.x.
    std::vector<reg::RegistryEdit> edits;
    const auto privateKey = RegistryGetBinary(kSettingsPath, "Private Key");
    if (privateKey && !privateKey->empty()) {
        const std::string stored(privateKey->begin(), privateKey->end() - 1);
        CKrelKey::Fields fields;
        fields.email = "*";
        fields.publicKey = RegistryGetString(kSettingsPath, "Public Key");
        fields.encryptedPrivateKey = Base64Encode(stored);
        fields.creationTime = Now();
        fields.name = FormatText(kTextOldKeyName, "RSA Krel 1.x");
        fields.trust = 2;
        fields.service = "*";
        CKrelKey key(fields);
        key.SetStoredNameForm(StoredNameForm::Current);
        edits.push_back(SetItem(key.MakeStorageItem(secure)));
    }
    for (const char* value : {"Private Key", "Public Key", "Date"})
        if (reg::ValueExists(HKEY_CURRENT_USER, kSettingsPath, value))
            edits.push_back({Kind::DeleteValue, kSettingsPath, value, {}});
    return edits.empty() || ApplyEdits(edits);
}

bool CKrelDoc::OpenDocument(const std::string& path) {
    return LoadKeyring() && ImportKeyFile(path);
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
    for (const auto& key : m_keys) {
        if (!key->HasPrivateKey() || !IsUsableKey(*key))
            continue;
        if (selected != nullptr && !key->IsEqual(selected))
            continue;
        candidate = true;
        if (key->IsOpen() || key->Open(password)) {
            Hint(KeyringHint::Changed, key.get());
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
    return std::none_of(m_keys.begin(), m_keys.end(), [&](const auto& key) {
        return key->HasPrivateKey() && IsUsableKey(*key) && !key->IsOpen();
    });
}

void CKrelDoc::CloseSecretKeys() {
    Guard guard(*this);
    for (const auto& key : m_keys) {
        if (key->HasPrivateKey() && key->IsOpen()) {
            key->Close();
            Hint(KeyringHint::Changed, key.get());
        }
    }
}

// ---- Lookups ----

CKrelDoc::KeyList::iterator CKrelDoc::FindEqual(const CAbstractAsymKey& key) {
    return std::find_if(m_keys.begin(), m_keys.end(),
                        [&](const auto& entry) { return entry->IsEqual(&key); });
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::GetFirstSecretKey(int& position) {
    position = 0;
    return GetNextSecretKey(position);
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::GetNextSecretKey(int& position) {
    Guard guard(*this);
    for (size_t i = static_cast<size_t>(std::max(position, 0)); i < m_keys.size(); ++i)
        if (m_keys[i]->HasPrivateKey()) {
            position = static_cast<int>(i) + 1;
            return m_keys[i]->Clone();
        }
    position = static_cast<int>(m_keys.size());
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

std::unique_ptr<CAbstractAsymKey> CKrelDoc::FindLast(const KeyQuery& query, bool secretOnly) {
    Guard guard(*this);
    for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it)
        if ((!secretOnly || (*it)->HasPrivateKey()) && Matches(**it, query))
            return (*it)->Clone();
    return nullptr;
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::FindKey(const KeyQuery& query) {
    return FindLast(query, false);
}

std::unique_ptr<CAbstractAsymKey> CKrelDoc::FindSecretKey(const KeyQuery& query) {
    return FindLast(query, true);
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
    for (const auto& key : m_keys) {
        if (!key->HasPrivateKey() || (openOnly && !key->IsOpen()))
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
            best = key.get();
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

bool CKrelDoc::HasKeyWithoutPassword() {
    Guard guard(*this);
    return std::any_of(m_keys.begin(), m_keys.end(),
                       [](const auto& key) { return !key->IsPasswordProtected(); });
}

void CKrelDoc::EnumKeys(const std::function<bool(const CAbstractAsymKey&)>& callback,
                        std::optional<std::string_view> service, std::string_view cipher,
                        bool includePublic, bool includeSecret) {
    std::vector<std::unique_ptr<CAbstractAsymKey>> chosen;
    {
        Guard guard(*this);
        for (const auto& key : m_keys) {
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
        for (const auto& key : m_keys) {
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

bool CKrelDoc::SameGroup(const CAbstractAsymKey& first, const CAbstractAsymKey& second) const {
    const bool accounts = (IsWildcard(first.GetEmail()) && IsWildcard(second.GetEmail())) ||
                          first.MatchesAccount(second.GetEmail());
    return accounts && first.MatchesService(second.GetService(), true);
}

void CKrelDoc::NormalizeDefaults() {
    Guard guard(*this);
    std::vector<const CAbstractAsymKey*> defaults;
    const auto hasDefault = [&](const CAbstractAsymKey& key) {
        return std::any_of(defaults.begin(), defaults.end(),
                           [&](const CAbstractAsymKey* d) { return SameGroup(*d, key); });
    };
    for (const auto& key : m_keys) {
        if (!key->HasPrivateKey() || !key->IsDefault())
            continue;
        if (hasDefault(*key)) {
            key->Properties().SetUInt(keyattr::kDefault, 0);
            Hint(KeyringHint::Changed, key.get());
        } else {
            defaults.push_back(key.get());
        }
    }
    for (const auto& key : m_keys) {
        if (!key->HasPrivateKey() || hasDefault(*key))
            continue;
        key->Properties().SetUInt(keyattr::kDefault, 1);
        Hint(KeyringHint::Changed, key.get());
        defaults.push_back(key.get());
    }
}

void CKrelDoc::RecomputeUsageShares(const CAbstractAsymKey& key, bool increment) {
    Guard guard(*this);
    std::vector<CAbstractAsymKey*> group;
    for (const auto& member : m_keys) {
        if (member->KeepsStorageWhenReplaced())
            continue;
        const bool inGroup = key.HasPrivateKey()
                                 ? member->HasPrivateKey()
                                 : !member->HasPrivateKey() && member->GetEmail() == key.GetEmail();
        if (inGroup)
            group.push_back(member.get());
    }
    if (increment)
        for (CAbstractAsymKey* member : group)
            if (member->IsEqual(&key)) {
                member->IncrementUsageCount();
                Save(*member);
                break;
            }
    uint64_t sum = 0;
    for (const CAbstractAsymKey* member : group)
        sum += member->GetUsageCount();
    for (CAbstractAsymKey* member : group) {
        member->SetUsageShare(
            sum == 0 ? 0.0F
                     : static_cast<float>(static_cast<double>(member->GetUsageCount()) /
                                          static_cast<double>(sum)));
        Hint(KeyringHint::Changed, member);
    }
}

// ---- Changes ----

bool CKrelDoc::AddKey(std::unique_ptr<CAbstractAsymKey> key) {
    if (!key)
        return false;
    Guard guard(*this);
    if (FindEqual(*key) != m_keys.end())
        return false;
    if (!key->HasPrivateKey()) {
        // Keys of one account show one name.
        for (const auto& other : m_keys) {
            if (other->HasPrivateKey() || other->GetEmail() != key->GetEmail())
                continue;
            const std::string name = other->GetName();
            if (!name.empty() && name != key->GetName()) {
                key->SetName(name);
                // Only a key that is kept is saved again; one added for this run stays out.
                if (key->GetStorageState() == kKeyStoredPermanently)
                    Save(*key);
            }
            break;
        }
    }
    CAbstractAsymKey& added = *key;
    m_keys.push_back(std::move(key));
    Hint(KeyringHint::Added, &added);
    RecomputeUsageShares(added, false);
    return true;
}

bool CKrelDoc::AddKeyCopy(const CAbstractAsymKey& key) {
    return AddKey(key.Clone());
}

bool CKrelDoc::StoreKey(const CAbstractAsymKey& key) {
    Guard guard(*this);
    const auto it = FindEqual(key);
    if (it == m_keys.end())
        return false;
    CAbstractAsymKey* entry = it->get();
    std::unique_ptr<CAbstractAsymKey> older;
    for (auto other = m_keys.begin(); other != m_keys.end(); ++other) {
        if (other->get() == entry || (*other)->GetIdText() != entry->GetIdText() ||
            (*other)->GetEmail() != entry->GetEmail() ||
            PublicKeyMaterial((*other)->GetPubKey()) == PublicKeyMaterial(entry->GetPubKey()))
            continue;
        older = std::move(*other);
        m_keys.erase(other);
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
    const auto it = FindEqual(key);
    if (it == m_keys.end())
        return false;
    if (deleteStored && (*it)->CanRemoveFromStorage() && !(*it)->RemoveFromStorage()) {
        Message(Text(kTextWriteError), Text(kTextAppTitle));
        return false;
    }
    const std::unique_ptr<CAbstractAsymKey> removed = std::move(*it);
    m_keys.erase(it);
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
    return ApplyEdits({{Kind::DeleteValue,
                        KeyringPathOf(*oldOwn),
                        oldOwn->StorageValueName(oldOwn->GetStoredNameForm()),
                        {}},
                       SetItem(item)});
}

bool CKrelDoc::UpdateKey(const CAbstractAsymKey& key, bool save) {
    Guard guard(*this);
    const auto it = FindEqual(key);
    if (it == m_keys.end())
        return false;
    std::unique_ptr<CAbstractAsymKey> replacement = key.Clone();
    const std::string oldName = (*it)->GetName();
    if (save && !ReplaceStored(**it, replacement.get()))
        return false;
    *it = std::move(replacement);
    CAbstractAsymKey* entry = it->get();
    if (entry->HasPrivateKey()) {
        NormalizeDefaults();
    } else if (entry->GetName() != oldName) {
        for (const auto& other : m_keys) {
            if (other.get() == entry || other->HasPrivateKey() ||
                other->GetEmail() != entry->GetEmail())
                continue;
            other->SetName(entry->GetName());
            Save(*other);
            Hint(KeyringHint::Changed, other.get());
        }
    }
    Hint(KeyringHint::Changed, entry);
    return true;
}

bool CKrelDoc::SetDefaultKey(const CAbstractAsymKey& key) {
    Guard guard(*this);
    const auto it = FindEqual(key);
    if (it == m_keys.end() || !(*it)->HasPrivateKey())
        return false;
    const CAbstractAsymKey* chosen = it->get();
    bool saved = true;
    for (const auto& other : m_keys) {
        if (!other->HasPrivateKey() || (other.get() != chosen && !SameGroup(*chosen, *other)))
            continue;
        const bool wanted = other.get() == chosen;
        if (other->IsDefault() == wanted)
            continue;
        other->Properties().SetUInt(keyattr::kDefault, wanted ? 1 : 0);
        saved = Save(*other) && saved;
        Hint(KeyringHint::Changed, other.get());
    }
    return saved;
}

bool CKrelDoc::CloseKey(const CAbstractAsymKey& key) {
    Guard guard(*this);
    const auto it = FindEqual(key);
    if (it == m_keys.end())
        return false;
    (*it)->Close();
    Hint(KeyringHint::Changed, it->get());
    return true;
}

bool CKrelDoc::IncrementKeyUsage(const CAbstractAsymKey& key) {
    Guard guard(*this);
    const auto it = FindEqual(key);
    if (it == m_keys.end())
        return false;
    RecomputeUsageShares(**it, true);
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
    std::vector<reg::RegistryEdit> edits = {{Kind::DeleteTree, kSecretKeyringPath, {}, {}},
                                            {Kind::DeleteTree, kPublicKeyringPath, {}, {}}};
    std::vector<std::unique_ptr<CAbstractAsymKey>> pluginKeys;
    for (const auto& given : keys) {
        if (!given)
            continue;
        std::unique_ptr<CAbstractAsymKey> copy = given->Clone();
        copy->SetStorageState(kKeyStoredPermanently);
        if (auto* own = dynamic_cast<CKrelKey*>(copy.get())) {
            own->SetStoredNameForm(StoredNameForm::Current);
            edits.push_back(SetItem(own->MakeStorageItem(secure)));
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
        for (const auto& key : m_keys)
            if (!key->GetPluginName().empty() && key->CanRemoveFromStorage() &&
                std::none_of(pluginKeys.begin(), pluginKeys.end(),
                             [&](const auto& kept) { return kept->IsEqual(key.get()); }))
                key->RemoveFromStorage();
        for (const auto& key : pluginKeys)
            Save(*key);
        m_keys.clear();
        Hint(KeyringHint::Emptied, nullptr);
    }
    const bool loaded = LoadKeyring();
    Guard guard(*this);
    Hint(KeyringHint::EndOfList, nullptr);
    return loaded;
}

bool CKrelDoc::WipeKeyring() {
    Guard guard(*this);
    if (!ApplyEdits({{Kind::DeleteTree, kSecretKeyringPath, {}, {}},
                     {Kind::DeleteTree, kPublicKeyringPath, {}, {}}}))
        return false;
    for (const auto& key : m_keys)
        if (!key->GetPluginName().empty() && key->CanRemoveFromStorage())
            key->RemoveFromStorage();
    m_keys.clear();
    Hint(KeyringHint::Emptied, nullptr);
    return true;
}

// ---- Key files ----

int CKrelDoc::ReadKeyFile(const std::string& path,
                          std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                          bool* isKeyringFile) {
    CXMLKeyReader reader(m_options.keyManagers);
    if (reader.Load(path) != kXMLOk)
        return kKeyFileCannotOpen;
    std::vector<std::unique_ptr<CAbstractAsymKey>> found;
    bool keyring = false;
    for (const auto section :
         {CXMLKeyReader::Section::SecretKeys, CXMLKeyReader::Section::PublicKeys}) {
        for (auto& key : reader.ReadSection(section)) {
            keyring = true;
            if (key->HasPrivateKey() != (section == CXMLKeyReader::Section::SecretKeys))
                return kKeyFileInvalid;
            found.push_back(std::move(key));
        }
    }
    for (auto& key : reader.ReadSection(CXMLKeyReader::Section::SingleKeys))
        found.push_back(std::move(key));
    if (!reader.GetLastErrorText().empty())
        Prompt().ShowError(reader.GetLastErrorText(), Text(kTextSecureStorageCaption));
    keys = std::move(found);
    if (isKeyringFile != nullptr)
        *isKeyringFile = keyring;
    return kKeyFileOk;
}

bool CKrelDoc::ImportKeyFile(const std::string& path) {
    std::vector<std::unique_ptr<CAbstractAsymKey>> keys;
    bool keyring = false;
    const int result = ReadKeyFile(path, keys, &keyring);
    if (result != kKeyFileOk) {
        Prompt().ShowError(Text(static_cast<unsigned>(result)), Text(kTextAppTitle));
        return false;
    }
    if (keyring) {
        if (Prompt().AskYesNo(Text(kTextAllKeysWillBeDeleted), Text(kTextKeyDeletionCaption)))
            ReplaceKeyring(keys);
        return true;
    }
    // The questions are asked without the lock; the answers are applied under it.
    std::vector<std::pair<std::unique_ptr<CAbstractAsymKey>, bool>> plan; // key, replaces
    for (auto& key : keys) {
        bool present = false;
        {
            Guard guard(*this);
            present = FindEqual(*key) != m_keys.end();
        }
        if (!present) {
            plan.emplace_back(std::move(key), false);
        } else if (Prompt().AskYesNo(
                       FormatText(kTextReplaceExistingKey, key->GetDisplayName().c_str()),
                       Text(kTextKeyDeletionCaption))) {
            plan.emplace_back(std::move(key), true);
        }
    }
    Guard guard(*this);
    for (auto& [key, replaces] : plan) {
        key->SetStorageState(kKeyStoredPermanently);
        const auto existing = replaces ? FindEqual(*key) : m_keys.end();
        if (existing != m_keys.end()) {
            // The stored key is replaced in one step, then the entry.
            if (!ReplaceStored(**existing, key.get()))
                continue;
            const std::unique_ptr<CAbstractAsymKey> removed = std::move(*existing);
            m_keys.erase(existing);
            Hint(KeyringHint::Removed, removed.get());
        } else if (!Save(*key)) {
            continue;
        }
        AddKeyCopy(*key);
    }
    Hint(KeyringHint::EndOfList, nullptr);
    return true;
}

int CKrelDoc::ExportKey(const std::string& path, const CAbstractAsymKey& key) {
    if (!key.IsExportable())
        return kKeyFileWriteError;
    CXMLKeyWriter writer(CXMLKeyWriter::Type::SingleKey);
    const bool secure = GetIntSetting(SecureKeyExportation) != 0 && key.HasPrivateKey();
    if (writer.AddKey(key, secure) == CXMLKeyWriter::AddResult::SealFailed)
        Prompt().ShowError(writer.GetLastErrorText(), Text(kTextSecureStorageCaption));
    return writer.SaveToFile(path) ? kKeyFileOk : kKeyFileWriteError;
}

int CKrelDoc::ExportKeyring(const std::string& path) {
    std::vector<std::unique_ptr<CAbstractAsymKey>> keys;
    {
        Guard guard(*this);
        for (const auto& key : m_keys)
            if (key->IsExportable())
                keys.push_back(key->Clone());
    }
    CXMLKeyWriter writer(CXMLKeyWriter::Type::Keyring);
    const bool secure = GetIntSetting(SecureKeyExportation) != 0;
    bool sealFailed = false;
    for (const auto& key : keys)
        sealFailed =
            writer.AddKey(*key, secure) == CXMLKeyWriter::AddResult::SealFailed || sealFailed;
    if (sealFailed)
        Prompt().ShowError(writer.GetLastErrorText(), Text(kTextSecureStorageCaption));
    return writer.SaveToFile(path) ? kKeyFileOk : kKeyFileWriteError;
}

// ---- Views ----

void CKrelDoc::RefreshViews(CKeyringView* view) {
    std::vector<Pending> pending;
    {
        Guard guard(*this);
        for (const auto& key : m_keys) {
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
    for (const auto& entry : m_keys)
        if (key == nullptr || entry->IsEqual(key))
            Hint(KeyringHint::Changed, entry.get());
}

uint64_t CKrelDoc::ParseHexId(std::string_view text) {
    return HexToUInt64(text);
}

size_t CKrelDoc::GetCount() {
    Guard guard(*this);
    return m_keys.size();
}

} // namespace krel
