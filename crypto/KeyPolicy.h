#pragma once

// What the program does with a key that comes from outside the keyring: a peer's public key in
// an authenticated negotiation (or one that a plug-in offers), and the keys of a key file. Here,
// and only here, such a key is classified against the keyring, the settings that decide without
// asking are applied ("NewKeyBehavior", "ExistingKeyBehavior"), the user is asked where they say
// so or where the key would take the place of another, and the answer is applied to the keyring.
// The interfaces only show the questions and give the answers: the glue's "AddPublicKey"
// question for a peer's key (PeerKeyQuestion), the keyring's prompt for a key file.
//
// A key never takes the place of a stored key with other key material without the user's
// explicit answer: a peer's key that mismatches the stored one is always asked about, and so is
// a key of a key file that collides with a stored key by its identifier, where "keep" is the
// default and the only answer without a window (a status line says why).

#include "crypto/AbstractAsymKey.h"
#include "crypto/KrelDoc.h"
#include "crypto/NegotiatorKeyring.h"
#include "foundation/GuiEvents.h"
#include "foundation/GuiQuestion.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// How a key that arrives compares with the keyring.
enum class KeyArrival {
    Unusable,   // no key, or one the keyring cannot use
    Known,      // the keyring holds this very key
    Conflict,   // the keyring holds other key material under the key's identifier
    FirstKey,   // the keyring holds no key of the key's account
    AnotherKey, // the keyring holds other keys of the key's account
};

// How a classification of the keyring (CKrelDoc::ClassifyPublicKey, a negotiator's
// CheckKnownKey) reads.
[[nodiscard]] KeyArrival ArrivalOf(int classification);

// The question about a peer's key, as the interface shows it: the details of the glue's
// "AddPublicKey" question. Its answers: Accept keeps the key (for a conflict in place of the
// stored key; otherwise in place of every key of the account when the box's check box
// "DeleteOldKeysWhenAccepting" is on), Other uses it for this run only, Other2 keeps it disabled,
// Deny refuses it.
struct PeerKeyQuestion : GuiPayload {
    KeyArrival arrival = KeyArrival::FirstKey; // Conflict, FirstKey or AnotherKey
    std::string text;                          // texts 211, 213 or 215
    std::string caption;                       // texts 212, 214 or 216
    bool warning = true;                       // the warning icon, else the information icon
    std::shared_ptr<const CAbstractAsymKey> received;
    std::shared_ptr<const CAbstractAsymKey> stored; // null for a first key
    // The check box that deletes the account's other keys is offered (not for a conflict).
    [[nodiscard]] bool OffersDeleteOldKeys() const { return arrival != KeyArrival::Conflict; }
    // "<account> (<scheme>, <fingerprint>)", for lines that name the key.
    [[nodiscard]] std::string About() const;
};

// "<account> (<scheme>, <fingerprint>)": a key as lines about it name it.
[[nodiscard]] std::string KeyDescription(const CAbstractAsymKey& key);

// What a key of a key file would change of the stored key it would replace, one line per
// field ("e-mail: a -> b"): its name, e-mail (case counts), service, whether it is disabled, its
// expiry and its trust. Empty when the key file's copy changes none of them.
[[nodiscard]] std::vector<std::string> ChangedKeyFields(const CAbstractAsymKey& stored,
                                                        const CAbstractAsymKey& fromFile);

// The conflict question about a key of a key file and the stored key of its identifier, with
// both fingerprints (texts 2201 to 2205). With changes (ChangedKeyFields), the key file holds the
// stored key itself with other details, which the question lists (texts 2211 and 2212);
// without, it holds other key material under the stored key's identifier.
[[nodiscard]] CKeyringPrompt::KeyConflictQuestion
KeyConflictQuestionOf(const CAbstractAsymKey& fromFile, const CAbstractAsymKey& stored,
                      const std::vector<std::string>& changes = {});

// How an import of a key file ended.
struct KeyImportResult {
    enum class Outcome {
        Done,       // every key of the file was handled (imported, kept out, or the keyring
                    // replaced as the user answered)
        Unreadable, // the file could not be read or is no key file (the user was told)
        Empty,      // the file holds no key (the user was told)
        Stopped,    // the program is stopping: the keys before the stop are imported
    };
    Outcome outcome = Outcome::Done;
    size_t keys = 0;     // keys in the file
    size_t imported = 0; // keys that joined the keyring (or the new keyring)
};

// "The import of the key file ... stopped after n of m key(s): the program is ending."
[[nodiscard]] std::string KeyImportStoppedText(const std::string& path,
                                               const KeyImportResult& result);

class CKeyPolicy : public CPeerKeyLookup {
public:
    // Puts a question about a peer's key to the user and waits for the answer.
    using PeerKeyAsker = std::function<QuestionResult(std::shared_ptr<PeerKeyQuestion>)>;

    struct Options {
        // None: the glue's "AddPublicKey" question, answered by the interface.
        PeerKeyAsker askPeer;
        // A stop request ends an import between two keys.
        std::stop_token stop;
    };

    explicit CKeyPolicy(CKrelDoc& keyring);
    CKeyPolicy(CKrelDoc& keyring, Options options);

    // ---- Peers' keys ----

    // How a peer's key compares with the keyring (the keyring's classification, once).
    [[nodiscard]] KeyArrival ClassifyPeerKey(const CAbstractAsymKey& received);
    // The decision on a peer's key: true when the conversation may use it.
    // - known: its use is counted;
    // - a conflict with the stored key of its identifier: always asked;
    // - a first key: "NewKeyBehavior" 1 keeps it (its use counted twice), 2 refuses it, else
    //   asked;
    // - another key of a known account: "ExistingKeyBehavior" 1 keeps it in place of every key
    //   of the account, 2 refuses it, else asked.
    // An answer is applied to the keyring here; a question that nobody answered refuses the key.
    [[nodiscard]] bool DecideOnPeerKey(const CAbstractAsymKey& received);
    // The same for a key the caller had classified (a negotiation, through CheckKnownKey): the
    // key is not classified again.
    [[nodiscard]] bool DecideOnPeerKey(const CAbstractAsymKey& received, KeyArrival arrival);
    // Whether the keyring holds a usable, enabled, unexpired public key of the contact (its
    // account) for the service: a conversation with the contact that ends below level 3 is
    // then worth an alert (the conversations ask it as their CPeerKeyLookup).
    [[nodiscard]] bool HoldsPeerKey(std::string_view contact, std::string_view service) override;

    // ---- Key files ----

    // Imports a key file, asking through the keyring's prompt. A keyring file replaces the
    // keyring after the user's Yes. Of a file of single keys each key joins the keyring, except:
    // a key the keyring holds is replaced only after a Yes (text 187); a key that collides with
    // a stored key by identifier (other key material, or the same key with other details:
    // ChangedKeyFields) only after the conflict question's "replace". A stop request
    // ends the import between two keys; every key imported before it is stored whole. What
    // was imported is said in a status line, except after a stop (the program is ending: the
    // caller says it, KeyImportStoppedText).
    KeyImportResult ImportKeyFile(const std::string& path);

private:
    bool Ask(KeyArrival arrival, const CAbstractAsymKey& received,
             std::unique_ptr<CAbstractAsymKey> stored);
    // How a key of a key file compares with the keyring: Known (an equal key is held, with the
    // same details), Conflict (another key under its identifier, or the same key with other
    // details, or one that would be stored under its name), else FirstKey or AnotherKey; with
    // the stored key it would replace.
    struct ImportedKey {
        KeyArrival arrival = KeyArrival::FirstKey;
        std::unique_ptr<CAbstractAsymKey> stored;
        std::vector<std::string> changes; // of the stored key's details (ChangedKeyFields)
    };
    ImportedKey ClassifyImportedKey(const CAbstractAsymKey& key);
    bool Keep(const CAbstractAsymKey& received, const CAbstractAsymKey* stored, int decision,
              bool bySettings);
    KeyImportResult ImportKeys(const std::string& path,
                               std::vector<std::unique_ptr<CAbstractAsymKey>>& keys);

    CKrelDoc& m_keyring;
    Options m_options;
};

} // namespace krel
