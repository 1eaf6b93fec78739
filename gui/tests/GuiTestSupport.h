#pragma once
// Shared pieces of the desktop interface's tests: scripted message boxes, a key of a plug-in,
// and a fixture with a fresh KREL_HOME, the settings and a keyring.

#include "TempHome.h"
#include "crypto/KrelDoc.h"
#include "crypto/KrelKey.h"
#include "crypto/tests/KeyTestSupport.h"
#include "foundation/ConfigManager.h"
#include "gui/shared/MessageBoxes.h"

#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace krel::test {

// Answers from a script (No when it runs out); records every box.
class ScriptedBoxes : public CMessageBoxes {
public:
    struct Shown {
        std::string text;
        std::string caption;
        BoxIcon icon;
        BoxButtons buttons;
        bool defaultNo;
    };
    BoxResult Show(const std::string& text, const std::string& caption, BoxIcon icon,
                   BoxButtons buttons, bool defaultNo) override {
        shown.push_back({text, caption, icon, buttons, defaultNo});
        if (buttons == BoxButtons::Ok)
            return BoxResult::Ok;
        if (answers.empty())
            return BoxResult::No;
        const bool yes = answers.front();
        answers.pop_front();
        return yes ? BoxResult::Yes : BoxResult::No;
    }
    std::deque<bool> answers; // Yes/No questions
    std::vector<Shown> shown;
};

// A key of a KeyManager plug-in: its description comes from its store, a peer's key can be
// removed from the store, an own key cannot; it opens without a password of the system.
class FakePluginKey : public CAbstractAsymKey {
public:
    FakePluginKey(const std::string& name, const std::string& email, bool own, bool peerStore)
        : CAbstractAsymKey("Certificate"), m_own(own), m_removable(peerStore) {
        SetName(name);
        Properties().SetString(keyattr::kEmail, email.c_str());
        Properties().SetString(keyattr::kCipher, "Cert");
        Properties().SetULong("size", 2048);
        Properties().SetULong(keyattr::kTrust, 2);
        Properties().SetInt64(keyattr::kId, 0x1234);
        Properties().SetString(keyattr::kPubKey, "MIIB");
        if (own)
            Properties().SetString(keyattr::kPrvKey, "held by the store");
        Status().SetString(keyattr::kHash, "aa bb ");
    }
    std::unique_ptr<CAbstractAsymKey> Clone() const override {
        return std::unique_ptr<CAbstractAsymKey>(new FakePluginKey(*this));
    }
    bool IsEqual(const CAbstractAsymKey* other) const override {
        const auto* o = dynamic_cast<const FakePluginKey*>(other);
        return o != nullptr && o->GetName() == GetName() && o->m_own == m_own;
    }
    bool CheckAndComplete() override { return true; }
    bool RemoveFromStorage() override { return m_removable; }
    bool SaveToStorage() override { return false; }
    std::optional<std::string> Sign(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> Encrypt(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> Decrypt(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    bool Verify(std::string_view, std::string_view, std::string_view) const override {
        return false;
    }
    bool IsOpen() const override { return m_open; }
    bool Open(std::string_view) override { return m_open = m_own; }
    void Close() override { m_open = false; }
    bool CanChangePassword() const override { return false; }
    bool OpensWithoutPassword() const override { return true; }
    bool ChangePassword(std::string_view, std::string_view) override { return false; }
    bool CanRemoveFromStorage() const override { return m_removable; }
    bool KeepsStorageWhenReplaced() const override { return true; }
    bool IsExportable() const override { return false; }
    int ShowProperties(int flag) override { return flag == 0 ? 7 : 0; } // a viewer of its own

private:
    FakePluginKey(const FakePluginKey&) = default;
    bool m_own;
    bool m_removable;
    bool m_open = false;
};

// A fresh home, the settings, and a keyring whose keys are added in the test.
class KeyringFixture : public ::testing::Test {
protected:
    KeyringFixture() { SetConfigManager(m_settings.get()); }
    ~KeyringFixture() override { ClearConfigManager(); }

    // An own key of a fixture, kept in the keyring's storage, with a distinct identifier.
    std::unique_ptr<CKrelKey> OwnKey(const std::string& name, const std::string& password,
                                     const std::string& fixture = "rsa1024",
                                     uint64_t created = 1262304000) {
        const std::string cipher = fixture == "ecp256" ? "ECP" : "RSA";
        auto key = MakeSecretKey(fixture, cipher, "me@example.org", password, created);
        key->SetName(name);
        key->Properties().SetInt64(keyattr::kId, IdOf(name));
        return key;
    }
    std::unique_ptr<CKrelKey> PeerKey(const std::string& email, const std::string& name,
                                      const std::string& fixture = "rsa1024",
                                      uint64_t created = 1262304000) {
        const std::string cipher = fixture == "ecp256" ? "ECP" : "RSA";
        auto key = MakePublicKey(fixture, cipher, email, created);
        key->SetName(name);
        key->Properties().SetInt64(keyattr::kId, IdOf(email + name));
        return key;
    }
    static uint64_t IdOf(const std::string& text) {
        uint64_t id = 7;
        for (const char c : text)
            id = id * 131 + static_cast<unsigned char>(c);
        return id;
    }
    // Saves the key and adds a copy of it to the keyring.
    void Add(CAbstractAsymKey& key) {
        ASSERT_TRUE(key.SaveToStorage());
        ASSERT_TRUE(m_keyring.AddKeyCopy(key));
    }

    ::testsupport::FreshHome m_home;
    std::unique_ptr<CConfigManager> m_settings = std::make_unique<CConfigManager>();
    CKrelDoc m_keyring;
};

} // namespace krel::test
