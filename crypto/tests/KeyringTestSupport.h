#pragma once
// A scripted user and a recording key list for the keyring tests, and a fixture with a fresh
// KREL_HOME and the program's settings.

#include "KeyTestSupport.h"
#include "crypto/KrelDoc.h"
#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace krel::test {

// Answers from a script; records what it was asked and told.
class ScriptedPrompt : public CKeyringPrompt {
public:
    struct PasswordReply {
        PasswordAnswer answer = PasswordAnswer::Ok;
        std::string password;
        int selected = -1;
    };

    void ShowError(const std::string& text, const std::string& caption) override {
        errors.push_back(caption + ": " + text);
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override {
        questions.push_back(caption + ": " + text);
        if (yesNo.empty())
            return false;
        const bool answer = yesNo.front();
        yesNo.pop_front();
        return answer;
    }
    ConflictAnswer AskKeyConflict(const KeyConflictQuestion& question) override {
        conflicts.push_back(question);
        if (conflictAnswers.empty())
            return ConflictAnswer::Keep;
        const ConflictAnswer answer = conflictAnswers.front();
        conflictAnswers.pop_front();
        return answer;
    }
    PasswordAnswer AskPassword(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                               std::string& password, int& selected) override {
        offered.emplace_back();
        for (const auto& key : keys)
            offered.back().push_back(key->GetName());
        if (passwords.empty())
            return PasswordAnswer::Cancel;
        const PasswordReply reply = passwords.front();
        passwords.pop_front();
        password = reply.password;
        selected = reply.selected;
        return reply.answer;
    }

    std::deque<bool> yesNo;
    std::deque<ConflictAnswer> conflictAnswers; // then Keep
    std::deque<PasswordReply> passwords;
    std::vector<std::string> errors;
    std::vector<std::string> questions;
    std::vector<KeyConflictQuestion> conflicts;
    std::vector<std::vector<std::string>> offered; // key names per password prompt
};

// Records every update: the hint and the key's name.
class RecordingView : public CKeyringView {
public:
    void OnKeyringUpdate(KeyringHint hint, const CAbstractAsymKey* key) override {
        updates.emplace_back(hint, key != nullptr ? key->GetName() : std::string());
    }
    size_t Count(KeyringHint hint) const {
        size_t n = 0;
        for (const auto& u : updates)
            n += u.first == hint ? 1 : 0;
        return n;
    }
    std::vector<std::pair<KeyringHint, std::string>> updates;
};

// Keys of version 1.x as that version left them: peers' keys under "Keys" (one with its date,
// one empty), and the own key pair among the settings under the password "old".
inline void StoreOldKeys() {
    const KeyTexts rsa = FixtureKey("rsa1024");
    ASSERT_EQ(RegistryWriteString(rsa.publicText, "peer1@example.org", kOldKeysPath), 0);
    ASSERT_EQ(RegistryWriteString("01/01/2004", "peer1@example.org", kOldKeysDatePath), 0);
    ASSERT_EQ(RegistryWriteString("", "empty@example.org", kOldKeysPath), 0);
    ASSERT_EQ(RegistryWriteString(rsa.publicText, "peer2@example.org", kOldKeysPath), 0);
    // The own key pair: the protected private text as bytes with a trailing zero.
    std::string stored = Base64Decode(ProtectPrivateText(rsa.privateText, "old"));
    stored.push_back('\0');
    ASSERT_EQ(RegistrySetBinary(kSettingsPath, "Private Key",
                                std::vector<uint8_t>(stored.begin(), stored.end())),
              0);
    ASSERT_EQ(RegistryWriteString(rsa.publicText, "Public Key", kSettingsPath), 0);
    ASSERT_EQ(RegistryWriteString("01/01/2004", "Date", kSettingsPath), 0);
}

class KeyringTest : public CryptoTest {
protected:
    KeyringTest() { SetConfigManager(m_settings.get()); }
    ~KeyringTest() override { ClearConfigManager(); }

    std::unique_ptr<CKrelDoc> MakeKeyring(CKrelDoc::Options options = {}) {
        if (options.prompt == nullptr)
            options.prompt = &m_prompt;
        auto keyring = std::make_unique<CKrelDoc>(std::move(options));
        keyring->AddView(&m_view);
        return keyring;
    }

    std::unique_ptr<CKrelDoc> MakeKeyring(CKeyringPrompt& prompt) {
        CKrelDoc::Options options;
        options.prompt = &prompt;
        return MakeKeyring(std::move(options));
    }
    // A keyring whose registry changes of several values go through the given store.
    std::unique_ptr<CKrelDoc>
    MakeKeyring(std::function<RegStatus(const std::vector<reg::RegistryEdit>&)> applyEdits) {
        CKrelDoc::Options options;
        options.applyEdits = std::move(applyEdits);
        return MakeKeyring(std::move(options));
    }

    // Stores a key as the keyring would.
    static void Store(CKrelKey& key) {
        key.SetStoredNameForm(StoredNameForm::Current);
        ASSERT_TRUE(key.SaveToStorage());
    }

    std::unique_ptr<CConfigManager> m_settings = std::make_unique<CConfigManager>();
    ScriptedPrompt m_prompt;
    RecordingView m_view;
};

} // namespace krel::test
