#pragma once

#include "crypto/AbstractAsymKey.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyringEntries.h"
#include "platform/Registry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace krel {

class BaseAsymCipherEntry;
class CKeyManagerSource;
class CKrelKey;

// What a keyring view is told; the numbers are the keyring's view update hints.
enum class KeyringHint : int {
    Stored = 1,    // a key is now kept permanently
    Added = 2,     // a key was added
    Removed = 3,   // a key was removed
    EndOfList = 4, // the end of a series of Added
    Emptied = 5,   // every key is gone
    Changed = 6,   // a key changed
};

// A view of the keyring (the key list). Updates arrive after the keyring's lock is released,
// each with a copy of the key that is valid during the call (null for EndOfList and Emptied),
// on the thread that changed the keyring. Once RemoveView has returned, the view is never
// called again; an update must therefore not wait for a thread that may be removing a view
// (the GUI thread): a view queues what it is told.
class CKeyringView {
public:
    virtual ~CKeyringView() = default;
    virtual void OnKeyringUpdate(KeyringHint hint, const CAbstractAsymKey* key) = 0;
};

// What the keyring asks the user, and how it tells the user of errors. The desktop interface
// implements it; tests script it. The keyring never calls it while it holds its lock.
class CKeyringPrompt {
public:
    enum class PasswordAnswer { Ok, Cancel, Quit };

    virtual ~CKeyringPrompt() = default;
    // An error box (error icon).
    virtual void ShowError(const std::string& text, const std::string& caption) = 0;
    // A Yes/No question whose default is No (warning icon); true for Yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
    // The password dialog, offering the closed keys. On Ok: the typed password (the caller
    // wipes it) and the index of the chosen key, or -1 for none.
    virtual PasswordAnswer AskPassword(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                                       std::string& password, int& selected) = 0;

    // A key of a key file has the identifier of a stored key but other key material: the
    // question (with both keys' fingerprints) and its two answers. Keep changes nothing and is
    // the answer of a box that is closed, and of a prompt that cannot show the question.
    struct KeyConflictQuestion {
        std::string text;
        std::string caption;
        std::string keepLabel;
        std::string replaceLabel;
    };
    enum class ConflictAnswer { Keep, Replace };
    virtual ConflictAnswer AskKeyConflict(const KeyConflictQuestion& question) {
        (void)question;
        return ConflictAnswer::Keep;
    }
};

// What a key lookup asks for; an absent criterion matches every key.
struct KeyQuery {
    std::optional<std::string> account;       // MatchesAccount
    std::optional<std::string> service;       // MatchesService, not strict
    std::optional<std::string> cipherPattern; // MatchesCipher
    uint32_t size = 0;                        // "Size", when not 0
    std::optional<std::string> idText;        // GetIdText, case counts
    std::optional<std::string> pluginName;    // "PluginName", case ignored
};

// Results of Login.
enum LoginResult : int {
    kLoginOpened = 2,        // the wanted key (or a default key) is open
    kLoginNoKeys = 1,        // no secret key, and the key wizard is not wanted
    kLoginWantsWizard = 3,   // no secret key, and the key wizard is wanted
    kLoginWrongPassword = -3 // secret keys exist but none of the wanted ones opened
};

// The user's decisions on a received key (ApplyPublicKeyDecision).
enum PublicKeyDecision : int {
    kDecisionRemoveOld = 1,      // remove the old key
    kDecisionAddAndStore = 2,    // add and keep the new key
    kDecisionAddForThisRun = 3,  // add it for this run
    kDecisionReplaceOld = 4,     // replace the old key by it
    kDecisionReplaceAccount = 5, // replace every key of the old key's account by it
    kDecisionAddDisabled = 6,    // add and keep it disabled
};

// The keyring: every key the program holds (the user's registry keyring, keys received from
// peers during this run, copies of the keys of KeyManager plug-ins), in load and insertion
// order. It loads and migrates the stored keyring, opens secret keys (login), answers lookups,
// keeps the "default" flags and usage shares consistent, and imports and exports key files.
//
// Every operation takes one recursive lock. Lookups and enumerations hand out copies, so no
// caller ever holds one of the keyring's own objects; callbacks, view updates and prompts run
// after the lock is released. Every change is saved at once; a change that touches several
// stored values (renaming, replacing a key or the whole keyring, migrating) is one registry
// transaction, so a crash at any point leaves the old state or the new one.
class CKrelDoc {
public:
    struct Options {
        // Errors and questions; none: errors go to standard error and questions answer No.
        CKeyringPrompt* prompt = nullptr;
        // The KeyManager plug-ins; none: no plug-in keys.
        CKeyManagerSource* keyManagers = nullptr;
        // Whether a service is one of the service list's; none: only "MSN" is.
        std::function<bool(std::string_view)> isRegisteredService;
        // How changes of several stored values reach the registry (all or nothing); none:
        // reg::ApplyEdits. Tests put a failing store here.
        std::function<RegStatus(const std::vector<reg::RegistryEdit>&)> applyEdits;
        // A stop request ends a load of the keyring between two keys (the program is ending).
        std::stop_token stop;
    };

    CKrelDoc();
    explicit CKrelDoc(Options options);
    virtual ~CKrelDoc();
    CKrelDoc(const CKrelDoc&) = delete;
    CKrelDoc& operator=(const CKrelDoc&) = delete;

    void AddView(CKeyringView* view);
    void RemoveView(CKeyringView* view);

    // ---- Loading ----

    // Refuses (false, with text 195) a keyring made by a newer version (KrelKeyVersion 3 or
    // more). Migrates version 1.x keys once, reads the secret keyring, the public keyring and
    // its per-service subkeys, moves keys found under an old value name to their current one,
    // adds the plug-ins' keys and settles the default flags. False too when a stop request
    // (Options::stop) ended the load: the keyring then holds only some of the stored keys.
    [[nodiscard]] bool LoadKeyring();
    // Adds the key of every non-empty value of the registry key; false when it does not exist.
    bool ReadKeyringKey(const std::string& path);

    // ---- Login ----

    // Opens the secret keys that the password opens: only the selected one when given (and,
    // with retry, afterwards every other key of that password).
    [[nodiscard]] int Login(std::string_view password, const CAbstractAsymKey* selected,
                            bool retry);
    // False while a usable secret key is still closed.
    bool AreSecretKeysOpen();
    // Closes every open secret key (its cached password is wiped); the views are told.
    void CloseSecretKeys();

    // ---- Lookups (copies) ----

    // The next secret key at or after the position, which moves past it; null at the end.
    std::unique_ptr<CAbstractAsymKey> GetFirstSecretKey(int& position);
    std::unique_ptr<CAbstractAsymKey> GetNextSecretKey(int& position);
    // The last usable key (in keyring order) that matches every given criterion.
    std::unique_ptr<CAbstractAsymKey> FindKey(const KeyQuery& query);
    std::unique_ptr<CAbstractAsymKey> FindSecretKey(const KeyQuery& query);
    // Every usable key that matches every given criterion, in keyring order.
    std::vector<std::unique_ptr<CAbstractAsymKey>> FindKeys(const KeyQuery& query);
    // The best secret key for a conversation: see the selection rules in the .cpp.
    std::unique_ptr<CAbstractAsymKey> SelectSecretKey(std::optional<std::string_view> account,
                                                      std::optional<std::string_view> service,
                                                      std::string_view cipherPattern, uint32_t size,
                                                      bool openOnly,
                                                      std::optional<std::string_view> pluginList,
                                                      bool preferAccount);
    bool HasSecretKeyFor(std::optional<std::string_view> account,
                         std::optional<std::string_view> service, std::string_view cipherPattern,
                         uint32_t size);
    // -1 no key; 0 known and the same; 1 known under its identifier but different; 3 another
    // key of that account, service, scheme and size; 4 another key of that account and
    // service; 2 new.
    int ClassifyPublicKey(const CAbstractAsymKey* received);
    // A copy of the entry equal to the key (IsEqual), or null.
    std::unique_ptr<CAbstractAsymKey> FindEqualKey(const CAbstractAsymKey& key);
    // A copy of a key held under the key's identifier with other key material (of the key's
    // kind and account when there is one), or null.
    std::unique_ptr<CAbstractAsymKey> FindIdConflict(const CAbstractAsymKey& key);
    // A copy of the entry that the key would be stored over: one of the system's own kind, of the
    // key's kind (secret or public), with its identifier and its e-mail compared without regard
    // to case, as the store compares the names of its values; or null.
    std::unique_ptr<CAbstractAsymKey> FindStoredUnderKeysName(const CAbstractAsymKey& key);
    bool HasKeyWithoutPassword();
    bool IsUsableKey(const CAbstractAsymKey& key) const;

    // Calls the callback with a copy of every key that passes (public and secret keys as asked,
    // the service not strict, the scheme equal without regard to case unless it is empty or
    // "*") until it returns false. The callback runs after the lock is released.
    void EnumKeys(const std::function<bool(const CAbstractAsymKey&)>& callback,
                  std::optional<std::string_view> service, std::string_view cipher,
                  bool includePublic, bool includeSecret);
    // The same for keys whose attributes equal the given ones (name, type and text): any of
    // them with matchAny, else all of them; every key passes when none is given.
    void EnumKeysByAttributes(const std::function<bool(const CAbstractAsymKey&)>& callback,
                              bool matchAny, const CAttributes& properties,
                              const CAttributes& status);

    // ---- Changes ----

    // Adds the key unless an equal one is there (false). A public key takes the name of
    // another public key of its account and, when it is kept permanently, is saved again.
    bool AddKey(std::unique_ptr<CAbstractAsymKey> key);
    bool AddKeyCopy(const CAbstractAsymKey& key);
    // Makes the entry equal to the key permanent (and saves it); an older key of the same
    // identifier and account with other key material goes.
    bool StoreKey(const CAbstractAsymKey& key);
    // Removes the entry equal to the key, from its storage too when asked (and allowed).
    bool RemoveKey(const CAbstractAsymKey& key, bool deleteStored);
    bool RemoveAllKeysOfAccount(std::string_view email);
    // Replaces the equal entry by a copy of the key; with save, its stored value too.
    bool UpdateKey(const CAbstractAsymKey& key, bool save);
    bool SetDefaultKey(const CAbstractAsymKey& key);
    // Closes the entry equal to the key (its private key in clear is wiped); false when there
    // is no such entry.
    bool CloseKey(const CAbstractAsymKey& key);
    bool IncrementKeyUsage(const CAbstractAsymKey& key);
    // Makes, encrypts (under the password, kept open), saves and adds a new key pair of the
    // scheme. 2, or -2 when it cannot be saved (then it is not added).
    [[nodiscard]] int AddNewKeyPair(std::string_view publicText, std::string_view privateText,
                                    std::string_view password, const BaseAsymCipherEntry& entry,
                                    uint64_t id, std::string_view name, std::string_view email,
                                    std::string_view service);
    // The user's decision on a received key: 1 remove the old key; 2 add and keep the new one;
    // 3 add it for this run; 4 replace the old key by it; 5 replace every key of the old key's
    // account by it; 6 add and keep it disabled. 1 done, 0 nothing done, -1 no key.
    int ApplyPublicKeyDecision(const CAbstractAsymKey* newKey, const CAbstractAsymKey* oldKey,
                               int decision);
    // The given keys become the stored keyring in one transaction (on failure nothing
    // changes); plug-ins' keys that are not among them are removed from their plug-ins where
    // allowed. The keyring is then loaded again.
    bool ReplaceKeyring(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys);
    bool WipeKeyring();

    // ---- Key files ----

    // Reads the keys of a key file: secret keyring, public keyring, then single keys.
    [[nodiscard]] int ReadKeyFile(const std::string& path,
                                  std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                                  bool* isKeyringFile = nullptr);
    // Keeps a key of a key file: stored and added, in place of the entry equal to `replaced`
    // when given (its stored value goes in the same registry step). False when nothing changed.
    bool ImportKey(const CAbstractAsymKey& key, const CAbstractAsymKey* replaced);
    [[nodiscard]] int ExportKey(const std::string& path, const CAbstractAsymKey& key);
    [[nodiscard]] int ExportKeyring(const std::string& path);

    // ---- Views ----

    // Every key as Added, then EndOfList, to one view (or all).
    void RefreshViews(CKeyringView* view = nullptr);
    // Changed for the entry equal to the key, or for every key.
    void UpdateKeyViews(const CAbstractAsymKey* key = nullptr);
    // A series of added keys (an import) begins: the usage shares of the groups it changes are
    // worked out once, when it ends (EndKeySeries, then EndOfList), not after every key.
    void BeginKeySeries();
    void EndKeySeries();

    static uint64_t ParseHexId(std::string_view text);

    // The number of keys held.
    size_t GetCount();

    // How the keyring asks the user and tells of errors (the program's, or one that answers No).
    CKeyringPrompt& Prompt();

private:
    class Guard;
    struct Pending;

    void Hint(KeyringHint hint, const CAbstractAsymKey* key);
    void Message(std::string text, std::string caption);
    void Deliver(std::vector<Pending>& pending, CKeyringView* onlyView);

    // The entries go, and with them the usage shares waiting to be worked out.
    void ClearEntries();

    // The first entry (in keyring order) equal to the key, or null.
    CAbstractAsymKey* FindEqual(const CAbstractAsymKey& key) const;
    // The same for a key already known to be of the system's own kind (own) or not, with the
    // identifier an own key has.
    CAbstractAsymKey* FindEqual(const CAbstractAsymKey& key, bool own, uint64_t id) const;
    // Adds a key that equals none in the keyring (the lock held), with its InfoOf.
    void AddNewKey(std::unique_ptr<CAbstractAsymKey> key, CKeyringEntries::Info info);
    bool Matches(const CAbstractAsymKey& key, const KeyQuery& query) const;
    // The entries that match the query, in no particular order.
    std::vector<CAbstractAsymKey*> MatchingEntries(const KeyQuery& query, bool secretOnly) const;
    CAbstractAsymKey* FindLastEntry(const KeyQuery& query, bool secretOnly) const;
    std::unique_ptr<CAbstractAsymKey> FindLast(const KeyQuery& query, bool secretOnly);
    void NormalizeDefaults();
    // Counts a use of the entry equal to the key (saved) when asked, and marks the usage shares
    // of the key's group as out of date: they are worked out again once the outermost operation
    // (or the key series) ends (ShareOutdatedUses).
    void RecomputeUsageShares(const CAbstractAsymKey& key, bool increment);
    void ShareOutdatedUses();
    // Every group's usage shares at once (after loading).
    void RecomputeAllUsageShares();
    bool Save(CAbstractAsymKey& key);
    bool ReplaceStored(CAbstractAsymKey& oldKey, CAbstractAsymKey* replacement);
    bool ApplyEdits(const std::vector<reg::RegistryEdit>& edits);
    void ReportStorageError(const CAbstractAsymKey& key);

    Options m_options;
    std::unique_ptr<CKeyringPrompt> m_ownPrompt;

    std::recursive_mutex m_lock;
    int m_depth = 0; // guarded by m_lock
    // Every key held, in keyring order, with its indexes (guarded by m_lock).
    CKeyringEntries m_entries;
    // While the stored keyring loads, the usage shares wait for the end.
    bool m_loading = false;
    // Key series under way (BeginKeySeries); the usage shares wait for their end.
    int m_series = 0;
    // Groups whose usage shares are out of date: the secret keys, public keys of these e-mails.
    bool m_secretSharesOutdated = false;
    std::unordered_set<std::string> m_outdatedShareEmails;
    std::vector<Pending> m_pending;

    // Shared while views are told of a change, exclusive while the list changes.
    std::shared_mutex m_viewsLock;
    std::vector<CKeyringView*> m_views;
};

} // namespace krel
