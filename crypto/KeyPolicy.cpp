/*
 * Decides which keys join the keyring: peers' public keys arriving in negotiations, and keys read
 * from key files. A received key is classified against the keyring. Settings then keep or refuse
 * it, or a question goes to the askPeer callback. Keep applies the decision and counts the use.
 * File import either replaces the whole keyring after a yes/no question, or classifies each key,
 * asks about known and conflicting keys, and imports the file's keys inside a key series.
 */
#include "crypto/KeyPolicy.h"

#include "crypto/KrelDoc.h"
#include "crypto/KrelKey.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <utility>

namespace krel {
namespace {

// The lookup of the stored key that a received key is compared with: its account, service,
// scheme and size, and its identifier.
KeyQuery ExactQuery(const CAbstractAsymKey& key) {
    KeyQuery query;
    query.account = key.GetEmail();
    query.service = key.GetService();
    query.cipherPattern = key.GetCipher();
    query.size = key.GetSize();
    query.idText = key.GetIdText();
    return query;
}

} // namespace

std::string KeyDescription(const CAbstractAsymKey& key) {
    return key.GetEmail() + " (" + key.GetCipher() + ", " + key.GetHash() + ")";
}

// Each differing field gives one "field: before -> after" line; an empty list means the details
// match.
std::vector<std::string> ChangedKeyFields(const CAbstractAsymKey& stored,
                                          const CAbstractAsymKey& fromFile) {
    std::vector<std::string> changes;
    const auto change = [&](const char* field, const std::string& before,
                            const std::string& after) {
        if (before != after)
            changes.push_back(std::string(field) + ": " + before + " -> " + after);
    };
    // Names are quoted, so an empty name still shows in the list.
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    // A service compares without regard to case, and an empty one is any service, as "*" is.
    const auto service = [](const CAbstractAsymKey& key) {
        // Empty and "*" both become "*", so a stored empty service against the file's "*" is no
        // change.
        const std::string text = key.GetService();
        return text.empty() || text == "*" ? std::string("*") : text;
    };
    const auto expiry = [](const CAbstractAsymKey& key) {
        uint64_t time = 0;
        key.Properties().GetTime(keyattr::kExpirationDate, time);
        // A zero time reads as never.
        if (time == 0)
            return std::string("never");
        const std::time_t seconds = static_cast<std::time_t>(time);
        std::tm utc{};
        char text[32];
        // A time that gmtime_r cannot convert, or that the format cannot hold, shows as plain
        // seconds.
        if (::gmtime_r(&seconds, &utc) == nullptr ||
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc) == 0)
            return std::to_string(time);
        return std::string(text);
    };
    change("name", quoted(stored.GetName()), quoted(fromFile.GetName()));
    change("e-mail", stored.GetEmail(), fromFile.GetEmail());
    if (!NamesEqual(service(stored), service(fromFile)))
        changes.push_back("service: " + service(stored) + " -> " + service(fromFile));
    // Flags and trust go through change as text, so every line has the same before -> after form.
    change("disabled", stored.IsDisabled() ? "yes" : "no", fromFile.IsDisabled() ? "yes" : "no");
    change("expires", expiry(stored), expiry(fromFile));
    change("trust", std::to_string(stored.GetTrust()), std::to_string(fromFile.GetTrust()));
    return changes;
}

CKeyringPrompt::KeyConflictQuestion KeyConflictQuestionOf(const CAbstractAsymKey& fromFile,
                                                          const CAbstractAsymKey& stored,
                                                          const std::vector<std::string>& changes) {
    CKeyringPrompt::KeyConflictQuestion question;
    question.caption = Text(kTextKeyConflictCaption);
    // Secret or public wording follows whether the file's key holds a private key.
    const bool secret = fromFile.HasPrivateKey();
    // With changes, the text lists them, each indented four spaces on its own CRLF line, and names
    // the stored key's e-mail. Without changes, it names the file key's e-mail.
    if (!changes.empty()) {
        std::string listed;
        for (const std::string& line : changes)
            listed += "    " + line + "\r\n";
        question.text =
            FormatText(secret ? kTextSecretKeyChanged : kTextPublicKeyChanged,
                       fromFile.GetIdText().c_str(), stored.GetEmail().c_str(), listed.c_str(),
                       stored.GetDisplayName().c_str(), stored.GetHash().c_str(),
                       fromFile.GetDisplayName().c_str(), fromFile.GetHash().c_str());
    } else {
        question.text = FormatText(secret ? kTextSecretKeyConflict : kTextPublicKeyConflict,
                                   fromFile.GetIdText().c_str(), fromFile.GetEmail().c_str(),
                                   stored.GetDisplayName().c_str(), stored.GetHash().c_str(),
                                   fromFile.GetDisplayName().c_str(), fromFile.GetHash().c_str());
    }
    // ImportKeys acts only on a Replace answer, so any other answer keeps the stored key.
    question.keepLabel = Text(kTextKeepStoredKey);
    question.replaceLabel = Text(kTextReplaceStoredKey);
    return question;
}

std::string KeyImportStoppedText(const std::string& path, const KeyImportResult& result) {
    return FormatText(kTextKeyImportStopped, path.c_str(), static_cast<unsigned>(result.imported),
                      static_cast<unsigned>(result.keys));
}

std::string PeerKeyQuestion::About() const {
    // A question without a received key still gets a description.
    return received != nullptr ? KeyDescription(*received) : std::string("an unreadable key");
}

// Delegates with default options, so the askPeer default below applies too.
CKeyPolicy::CKeyPolicy(CKrelDoc& keyring) : CKeyPolicy(keyring, Options{}) {}

CKeyPolicy::CKeyPolicy(CKrelDoc& keyring, Options options)
    : m_keyring(keyring), m_options(std::move(options)) {
    // An empty askPeer falls back to the interactive AskAddPublicKey, so Ask always has a
    // callback.
    if (!m_options.askPeer)
        m_options.askPeer = [](std::shared_ptr<PeerKeyQuestion> question) {
            return AskAddPublicKey(std::move(question));
        };
}

// ---- Peers' keys ----

KeyArrival ArrivalOf(int classification) {
    // Both 3 and 4 give AnotherKey, and any value outside 0 to 4 is Unusable.
    switch (classification) {
    case 0:
        return KeyArrival::Known;
    case 1:
        return KeyArrival::Conflict;
    case 2:
        return KeyArrival::FirstKey;
    case 3:
    case 4:
        return KeyArrival::AnotherKey;
    default:
        return KeyArrival::Unusable;
    }
}

KeyArrival CKeyPolicy::ClassifyPeerKey(const CAbstractAsymKey& received) {
    return ArrivalOf(m_keyring.ClassifyPublicKey(&received));
}

// Classifies first and then decides; callers that already classified use the two-argument form.
bool CKeyPolicy::DecideOnPeerKey(const CAbstractAsymKey& received) {
    return DecideOnPeerKey(received, ClassifyPeerKey(received));
}

bool CKeyPolicy::DecideOnPeerKey(const CAbstractAsymKey& received, KeyArrival arrival) {
    // Built once; the AnotherKey branch widens copies of it.
    const KeyQuery exact = ExactQuery(received);
    switch (arrival) {
    // A known key is accepted with no question and no status line; only its use is counted.
    case KeyArrival::Known:
        // A key that went between the classification and the lookup is not vouched for.
        if (m_keyring.FindKey(exact) == nullptr)
            return false;
        (void)m_keyring.IncrementKeyUsage(received);
        return true;
    case KeyArrival::Conflict: {
        // A conflict needs the stored key to compare with. If it is gone, the key is refused
        // rather than asked about.
        auto stored = m_keyring.FindKey(exact);
        return stored != nullptr && Ask(KeyArrival::Conflict, received, std::move(stored));
    }
    case KeyArrival::FirstKey:
        // NewKeyBehavior 1 keeps the key without asking, 2 refuses it with a status line, and any
        // other value asks.
        switch (GetIntSetting(NewKeyBehavior)) {
        case 1:
            return Keep(received, nullptr, kDecisionAddAndStore, true);
        case 2:
            PostStatusText(FormatText(kTextPeerKeyRefused, KeyDescription(received).c_str()));
            return false;
        default:
            return Ask(KeyArrival::FirstKey, received, nullptr);
        }
    case KeyArrival::AnotherKey: {
        // First tries a stored key of the same account, service, scheme and size with any
        // identifier. Failing that, it tries any key of the account and service.
        KeyQuery sameKind = exact;
        sameKind.idText.reset();
        auto stored = m_keyring.FindKey(sameKind);
        if (stored == nullptr) {
            KeyQuery sameAccount;
            sameAccount.account = exact.account;
            sameAccount.service = exact.service;
            stored = m_keyring.FindKey(sameAccount);
        }
        // With neither, there is nothing to compare with, so the key is refused without asking.
        if (stored == nullptr)
            return false;
        // ExistingKeyBehavior takes the same three values as NewKeyBehavior.
        switch (GetIntSetting(ExistingKeyBehavior)) {
        case 1:
            return Keep(received, stored.get(), kDecisionReplaceAccount, true);
        case 2:
            PostStatusText(FormatText(kTextPeerKeyRefused, KeyDescription(received).c_str()));
            return false;
        default:
            return Ask(KeyArrival::AnotherKey, received, std::move(stored));
        }
    }
    // Unusable keys fall out of the switch and are refused.
    case KeyArrival::Unusable:
        break;
    }
    return false;
}

// The keyring keeps the key as decided. Its use is counted; a key the settings keep counts once
// more for being stored, and a line says so (nobody was asked).
bool CKeyPolicy::Keep(const CAbstractAsymKey& received, const CAbstractAsymKey* stored,
                      int decision, bool bySettings) {
    // Only a result of 1 counts as kept; anything else refuses the key with no use counted.
    if (m_keyring.ApplyPublicKeyDecision(&received, stored, decision) != 1)
        return false;
    (void)m_keyring.IncrementKeyUsage(received);
    if (bySettings) {
        (void)m_keyring.IncrementKeyUsage(received);
        PostStatusText(FormatText(kTextPeerKeyAccepted, KeyDescription(received).c_str()));
    }
    return true;
}

bool CKeyPolicy::Ask(KeyArrival arrival, const CAbstractAsymKey& received,
                     std::unique_ptr<CAbstractAsymKey> stored) {
    // Shared, so the asker may keep the question after returning. The received key is cloned, so
    // the question does not point at the caller's object.
    auto question = std::make_shared<PeerKeyQuestion>();
    question->arrival = arrival;
    question->received = received.Clone();
    question->stored = std::move(stored);
    const std::string account = received.GetEmail();
    const std::string hash = received.GetHash();
    switch (arrival) {
    case KeyArrival::Conflict:
        // Only Conflict reads stored here; DecideOnPeerKey asks about a conflict only after
        // finding a stored key.
        question->text = FormatText(kTextKeyMismatch, account.c_str(),
                                    question->stored->GetHash().c_str(), hash.c_str());
        question->caption = Text(kTextKeyMismatchCaption);
        break;
    case KeyArrival::FirstKey:
        question->text = FormatText(kTextFirstKey, account.c_str(), hash.c_str());
        question->caption = Text(kTextFirstKeyCaption);
        // Only a first key is asked without the warning; the other arrivals keep the question's
        // default.
        question->warning = false;
        break;
    default:
        question->text = FormatText(kTextAnotherKey, account.c_str(), hash.c_str());
        question->caption = Text(kTextAnotherKeyCaption);
        break;
    }
    const QuestionResult result = m_options.askPeer(question);
    // A question nobody saw refuses the key.
    if (result.outcome != QuestionOutcome::Answered)
        return false;
    // Null for a first key; Keep and ApplyPublicKeyDecision then get no stored key.
    const CAbstractAsymKey* old = question->stored.get();
    switch (result.answer) {
    case Answer::Accept: {
        // Accepting a conflict uses kDecisionReplaceOld. Otherwise DeleteOldKeysWhenAccepting
        // picks kDecisionReplaceAccount over kDecisionAddAndStore.
        int decision = kDecisionAddAndStore;
        if (arrival == KeyArrival::Conflict)
            decision = kDecisionReplaceOld;
        else if (GetIntSetting(DeleteOldKeysWhenAccepting) != 0)
            decision = kDecisionReplaceAccount;
        return Keep(received, old, decision, false);
    }
    // Other keeps the key under kDecisionAddForThisRun, still counting its use.
    case Answer::Other:
        return Keep(received, old, kDecisionAddForThisRun, false);
    // Other2 records the key as disabled, and it is refused for this negotiation whatever the
    // keyring answered.
    case Answer::Other2:
        (void)m_keyring.ApplyPublicKeyDecision(&received, old, kDecisionAddDisabled);
        return false;
    case Answer::Deny:
        break;
    }
    return false;
}

bool CKeyPolicy::HoldsPeerKey(std::string_view contact, std::string_view service) {
    // An empty contact is refused before any lookup.
    if (contact.empty())
        return false;
    KeyQuery query;
    query.account = std::string(contact);
    query.service = std::string(service);
    const auto keys = m_keyring.FindKeys(query);
    // Only a usable peer key counts: public, enabled and not expired. Secret keys of the same
    // account do not.
    return std::any_of(keys.begin(), keys.end(), [](const auto& key) {
        return !key->HasPrivateKey() && !key->IsDisabled() && !key->IsExpired();
    });
}

// ---- Key files ----

CKeyPolicy::ImportedKey CKeyPolicy::ClassifyImportedKey(const CAbstractAsymKey& key) {
    // Lookups run from most to least specific and stop at the first hit; stored stays null only
    // for a first or another key.
    ImportedKey classified;
    // The same key with other details (a case-changed e-mail or a disabled copy among them)
    // would change what the keyring vouches for: as much a conflict as other key material.
    if ((classified.stored = m_keyring.FindEqualKey(key))) {
        classified.changes = ChangedKeyFields(*classified.stored, key);
        classified.arrival = classified.changes.empty() ? KeyArrival::Known : KeyArrival::Conflict;
    } else if ((classified.stored = m_keyring.FindIdConflict(key))) {
        classified.arrival = KeyArrival::Conflict;
    } else if ((classified.stored = m_keyring.FindStoredUnderKeysName(key))) {
        classified.changes = ChangedKeyFields(*classified.stored, key);
        classified.arrival = KeyArrival::Conflict;
    } else {
        // Only the account is set in the query: a hit makes this another key, none a first key.
        KeyQuery account;
        account.account = key.GetEmail();
        classified.arrival =
            m_keyring.FindKey(account) != nullptr ? KeyArrival::AnotherKey : KeyArrival::FirstKey;
    }
    return classified;
}

KeyImportResult CKeyPolicy::ImportKeyFile(const std::string& path) {
    CKeyringPrompt& prompt = m_keyring.Prompt();
    std::vector<std::unique_ptr<CAbstractAsymKey>> keys;
    bool keyringFile = false;
    KeyImportResult result;
    // The keyring reads the file and reports whether it was a keyring file.
    const int read = m_keyring.ReadKeyFile(path, keys, &keyringFile);
    if (read != kKeyFileOk) {
        prompt.ShowError(Text(static_cast<unsigned>(read)), Text(kTextAppTitle));
        result.outcome = KeyImportResult::Outcome::Unreadable;
        return result;
    }
    // The count is kept even when nothing is imported, for the stopped text and the status line.
    result.keys = keys.size();
    // A file without a key changes nothing, not even a keyring that an empty keyring file
    // would replace.
    if (keys.empty()) {
        prompt.ShowError(FormatText(kTextKeyFileEmpty, path.c_str()), Text(kTextAppTitle));
        result.outcome = KeyImportResult::Outcome::Empty;
        return result;
    }
    // A keyring file replaces the whole keyring, and only after the user agrees. imported stays 0
    // when the user declines or the replacement fails.
    if (keyringFile) {
        if (m_options.stop.stop_requested()) {
            result.outcome = KeyImportResult::Outcome::Stopped;
            return result;
        }
        if (prompt.AskYesNo(Text(kTextAllKeysWillBeDeleted), Text(kTextKeyDeletionCaption)) &&
            m_keyring.ReplaceKeyring(keys))
            result.imported = keys.size();
        return result;
    }
    return ImportKeys(path, keys);
}

KeyImportResult CKeyPolicy::ImportKeys(const std::string& path,
                                       std::vector<std::unique_ptr<CAbstractAsymKey>>& keys) {
    CKeyringPrompt& prompt = m_keyring.Prompt();
    KeyImportResult result;
    result.keys = keys.size();
    // The usage shares of the groups that the keys join are worked out once, at the end.
    // A stop ends the series too.
    struct Series {
        // Begins the series when constructed. End runs at most once: from the explicit call below,
        // or from the destructor on a stop return or an exception.
        explicit Series(CKrelDoc& keyring) : m_keyring(keyring) { m_keyring.BeginKeySeries(); }
        ~Series() { End(); }
        Series(const Series&) = delete;
        Series& operator=(const Series&) = delete;
        void End() {
            if (std::exchange(m_open, false))
                m_keyring.EndKeySeries();
        }

    private:
        CKrelDoc& m_keyring;
        bool m_open = true;
    } series(m_keyring);
    for (const auto& key : keys) {
        // Checked before each key, so keys imported before the stop stay and the rest are left.
        if (m_options.stop.stop_requested()) {
            // The interface's queue takes no more lines once the program stops: the caller
            // says it (KeyImportStoppedText).
            result.outcome = KeyImportResult::Outcome::Stopped;
            return result;
        }
        ImportedKey classified = ClassifyImportedKey(*key);
        // Known and Conflict ask first; a first or another key is imported without a question.
        switch (classified.arrival) {
        case KeyArrival::Known:
            // The same key again: replaced only when the user says so.
            if (!prompt.AskYesNo(FormatText(kTextReplaceExistingKey, key->GetDisplayName().c_str()),
                                 Text(kTextKeyDeletionCaption)))
                continue;
            break;
        case KeyArrival::Conflict:
            // Other key material under a stored key's identifier: the stored key stays unless
            // the user explicitly chooses the file's.
            if (prompt.AskKeyConflict(
                    KeyConflictQuestionOf(*key, *classified.stored, classified.changes)) !=
                CKeyringPrompt::ConflictAnswer::Replace)
                continue;
            break;
        default:
            break;
        }
        // Gets the stored key found by classification, which is null for a first or another key;
        // only a true return is counted.
        if (m_keyring.ImportKey(*key, classified.stored.get()))
            ++result.imported;
    }
    // Ends the series before the status line, so the shares are worked out before the count is
    // reported.
    series.End();
    PostStatusText(FormatText(kTextKeysImported, path.c_str(),
                              static_cast<unsigned>(result.imported),
                              static_cast<unsigned>(result.keys)));
    return result;
}

} // namespace krel
