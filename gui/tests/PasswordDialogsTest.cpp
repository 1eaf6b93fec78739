// The logic of the modal dialogs: the log-in password prompt, the password change and the key
// properties.

#include "GuiTestSupport.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/keylist/ChangePasswordModel.h"
#include "gui/keylist/KeyPropertyModel.h"
#include "gui/shared/PasswordModel.h"

namespace krel {
namespace {

using test::FakePluginKey;
using test::ScriptedBoxes;

// ---- The password prompt ----

class PasswordPrompt : public test::KeyringFixture {};

// Three of the four keys carry the default flag, and only everyDefault also gets the service "*";
// each row adds its keys in the order given, and the expected index is the position of the key the
// prompt should preselect.
TEST_F(PasswordPrompt, ListTextsAndPreselection) {
    auto plain = OwnKey("plain", "pw");
    auto msnDefault = OwnKey("msn default", "pw");
    msnDefault->Properties().SetUInt(keyattr::kDefault, 1);
    auto everyDefault = OwnKey("every default", "pw");
    everyDefault->Properties().SetUInt(keyattr::kDefault, 1);
    everyDefault->Properties().SetString(keyattr::kService, "*");
    auto later = OwnKey("later default", "pw");
    later->Properties().SetUInt(keyattr::kDefault, 1);

    const struct {
        std::vector<const CAbstractAsymKey*> keys;
        int preselected;
    } rows[] = {
        {{plain.get()}, 0},
        {{plain.get(), msnDefault.get()}, 1},
        // A default key for every service ends the search; a later default does not win.
        {{plain.get(), everyDefault.get(), later.get()}, 1},
        // A default key of one service is provisional: a later default replaces it.
        {{msnDefault.get(), plain.get(), later.get()}, 2},
    };
    for (const auto& row : rows) {
        CPasswordModel model;
        for (const CAbstractAsymKey* key : row.keys)
            model.AddKey(*key);
        // AddKey alone does not fill the list; only Fill does, so each row checks the state both
        // before and after that call.
        EXPECT_FALSE(model.ListFilled());
        model.Fill();
        EXPECT_TRUE(model.ListFilled());
        EXPECT_EQ(model.PreselectedIndex(), row.preselected);
        // The list is enabled only with two or more keys, so the first row, with its single key,
        // expects a disabled list.
        EXPECT_EQ(model.ListEnabled(), row.keys.size() >= 2);
        // Preselection only sets the initial index; SelectedKey stays null until SelectItem is
        // called.
        EXPECT_EQ(model.SelectedKey(), nullptr); // until the user changes the selection
    }
    CPasswordModel model;
    model.AddKey(*plain);
    model.AddKey(*msnDefault);
    model.Fill();
    // " - (ID: " is 8 characters, the id 16 hex digits and ")" one more, 25 in all plus the
    // terminator, which fits in 40.
    char id[40];
    std::snprintf(id, sizeof id, " - (ID: %016llx)",
                  static_cast<unsigned long long>(plain->GetId()));
    // Each item joins the key's name, its e-mail in angle brackets and the id suffix built above.
    EXPECT_EQ(model.Items()[0], "plain <me@example.org>" + std::string(id));
    // Filling again keeps the preselection.
    model.Fill();
    // Index 1 is msnDefault, the only default among the two keys, so the second Fill must not
    // reset the preselection to 0.
    EXPECT_EQ(model.PreselectedIndex(), 1);
    model.SelectItem(0);
    ASSERT_NE(model.SelectedKey(), nullptr);
    EXPECT_EQ(model.SelectedKey()->GetName(), "plain");
    // With two items, index 5 is out of range and is ignored, leaving the earlier selection of 0.
    model.SelectItem(5);
    EXPECT_EQ(model.SelectedIndex(), 0);
}

// A fresh model allows quitting; ClearForMenu turns that off.
TEST(PasswordPromptText, QuitAndPassword) {
    CPasswordModel model;
    EXPECT_TRUE(model.QuitAllowed());
    model.ClearForMenu();
    EXPECT_FALSE(model.QuitAllowed());
    std::string typed = "geheim";
    // Ok takes the edit's string by reference and empties it after keeping its own copy.
    model.Ok(typed);
    EXPECT_TRUE(typed.empty()); // the edit's copy is wiped
    std::string taken = model.TakePassword();
    EXPECT_EQ(taken, "geheim");
    // TakePassword hands the password over once; a second call returns an empty string.
    EXPECT_TRUE(model.TakePassword().empty());
}

// ---- The password change ----

class PasswordChange : public test::KeyringFixture {
protected:
    // Every Ok below starts from this key "mine" with the password "old", unless a step changes
    // it.
    PasswordChange() { m_key = OwnKey("mine", "old"); }
    // Each call builds a fresh model on the shared m_boxes, so the boxes pile up across calls and
    // each step checks the last one; the arguments are copies, so wiping them leaves the caller's
    // strings alone.
    CChangePasswordModel::Outcome Ok(std::string current, std::string fresh, std::string again) {
        CChangePasswordModel model(m_boxes);
        model.SetKey(m_key.get());
        return model.Ok(current, fresh, again);
    }
    ScriptedBoxes m_boxes;
    std::unique_ptr<CKrelKey> m_key;
};

// The order matters: only the last step succeeds, so every earlier refusal is checked against the
// key's unchanged password "old".
TEST_F(PasswordChange, StepsInOrder) {
    using Outcome = CChangePasswordModel::Outcome;
    // The two new passwords differ: text 152 with caption 156, and the dialog stays.
    EXPECT_EQ(Ok("old", "new password", "new passwort"), Outcome::StayOpen);
    ASSERT_EQ(m_boxes.shown.size(), 1u);
    EXPECT_EQ(m_boxes.shown[0].text, "Passwords are not identical");
    EXPECT_EQ(m_boxes.shown[0].caption, "Password error");
    EXPECT_EQ(m_boxes.shown[0].icon, BoxIcon::Warning);
    // The policy refuses it and says why.
    SetIntSetting(PasswordMinLength, 20);
    EXPECT_EQ(Ok("old", "new password", "new password"), Outcome::StayOpen);
    EXPECT_EQ(m_boxes.shown.back().text, FormatText(kTextPasswordTooShort, 20));
    // Resetting the minimum to 0 keeps the policy from refusing the later steps.
    SetIntSetting(PasswordMinLength, 0);
    // A short password is questioned; No keeps the dialog open.
    EXPECT_EQ(Ok("old", "short", "short"), Outcome::StayOpen);
    EXPECT_EQ(m_boxes.shown.back().text, Text(kTextShortPasswordQuestion));
    // The current password is wrong.
    EXPECT_EQ(Ok("wrong", "new password", "new password"), Outcome::StayOpen);
    EXPECT_EQ(m_boxes.shown.back().text, "Wrong password");
    EXPECT_EQ(m_boxes.shown.back().icon, BoxIcon::Error);
    // The refused attempts left the password as it was; closing the key again lets the next Ok
    // open it from scratch.
    EXPECT_TRUE(m_key->Open("old"));
    m_key->Close();
    // All is well.
    EXPECT_EQ(Ok("old", "new password", "new password"), Outcome::Ok);
    EXPECT_EQ(m_boxes.shown.back().text, "Your password has been changed");
    EXPECT_EQ(m_boxes.shown.back().icon, BoxIcon::Information);
    // After the change, only the new password opens the key.
    EXPECT_FALSE(m_key->Open("old"));
    EXPECT_TRUE(m_key->Open("new password"));
}

// Without SetKey, Ok cancels with a read error and still wipes all three strings.
TEST_F(PasswordChange, NoKeyOrAKeyWithoutPasswordsCancels) {
    using Outcome = CChangePasswordModel::Outcome;
    CChangePasswordModel model(m_boxes);
    std::string a = "x", b = "y", c = "y";
    EXPECT_EQ(model.Ok(a, b, c), Outcome::Cancel);
    EXPECT_EQ(m_boxes.shown.back().text, "Key read error");
    EXPECT_TRUE(a.empty() && b.empty() && c.empty());
    // This certificate also cancels, but without a box of its own, so the count stays at the one
    // read-error box.
    FakePluginKey certificate("Cert", "me@example.org", true, false);
    model.SetKey(&certificate);
    a = "x", b = "y", c = "y";
    EXPECT_EQ(model.Ok(a, b, c), Outcome::Cancel);
    EXPECT_EQ(m_boxes.shown.size(), 1u);
}

// ---- The key properties ----

class KeyProperties : public test::KeyringFixture {
protected:
    // Start passes "All" and "Global Key" as the first items of the service and account lists,
    // ahead of the names set here and the key's own account.
    CKeyPropertyModel Start(CAbstractAsymKey& key, bool showTrust = true) {
        CKeyPropertyModel model;
        model.SetKey(&key);
        model.SetShowTrust(showTrust);
        model.SetServiceNames({"MSN", "Jabber"});
        model.Start("All", "Global Key");
        return model;
    }
};

// The fixed time zone keeps the date text from depending on the machine's local zone.
TEST_F(KeyProperties, WhatAnOwnKeyShows) {
    test::FixedTimeZone zone;
    auto own = OwnKey("mine", "pw");
    CKeyPropertyModel model = Start(*own);
    EXPECT_EQ(model.Name(), "mine");
    EXPECT_EQ(model.DateText(), "01/01/2010");
    EXPECT_EQ(model.CipherText(), "RSA");
    EXPECT_EQ(model.Fingerprint(), own->GetHash());
    EXPECT_EQ(model.SizeText(), own->GetSizeText());
    EXPECT_EQ(model.KeyIdText().substr(0, 2), "0x");
    EXPECT_EQ(model.Services(), (std::vector<std::string>{"All", "MSN", "Jabber"}));
    // Index 1 is "MSN", the key's own service; index 0 would be the "All" item.
    EXPECT_EQ(model.SelectedService(), 1);
    EXPECT_EQ(model.Accounts(), (std::vector<std::string>{"Global Key", "me@example.org"}));
    EXPECT_EQ(model.SelectedAccount(), 1);
    // An own key shows its trust level, but the control is disabled.
    EXPECT_EQ(model.Trust(), 2);
    EXPECT_FALSE(model.TrustEnabled());
    EXPECT_TRUE(model.AccountEnabled());
    EXPECT_TRUE(model.ServiceEnabled());
    EXPECT_TRUE(model.NameEnabled());
    EXPECT_FALSE(model.ShowsMoreOptions());
    // An own key for every account and service selects the first items.
    own->Properties().SetString(keyattr::kEmail, "*");
    own->Properties().SetString(keyattr::kService, "");
    model = Start(*own);
    EXPECT_EQ(model.Accounts().size(), 1u);
    EXPECT_EQ(model.SelectedAccount(), 0);
    EXPECT_EQ(model.SelectedService(), 0);
}

TEST_F(KeyProperties, APeerKeyEditsOnlyItsTrustAndName) {
    auto peer = PeerKey("bob@example.org", "Bob");
    CKeyPropertyModel model = Start(*peer);
    EXPECT_EQ(model.Accounts(), (std::vector<std::string>{"Global Key", "bob@example.org"}));
    EXPECT_FALSE(model.AccountEnabled());
    EXPECT_FALSE(model.ServiceEnabled());
    EXPECT_TRUE(model.TrustEnabled());
    // A peer key's account and service controls are disabled, so these choices leave its e-mail
    // and service unchanged on Apply; only the trust is stored.
    model.ChooseAccount(0);
    model.ChooseService(0);
    model.SetTrust(1);
    EXPECT_TRUE(model.Apply());
    EXPECT_EQ(peer->GetEmail(), "bob@example.org");
    EXPECT_EQ(peer->GetService(), "MSN");
    EXPECT_EQ(peer->GetTrust(), 1u);
    // Hidden trust controls change nothing.
    CKeyPropertyModel hidden = Start(*peer, false);
    hidden.SetTrust(2);
    EXPECT_FALSE(hidden.Apply());
    EXPECT_EQ(peer->GetTrust(), 1u);
}

TEST_F(KeyProperties, ChoicesAreStoredOnlyOnApplyAndWildcardsBecomeStars) {
    auto own = OwnKey("mine", "pw");
    CKeyPropertyModel model = Start(*own);
    model.ChooseService(0);
    model.ChooseAccount(0);
    // The name is cut to 45 characters when it is applied, as the check below shows.
    model.EditName("a name of more than forty-five characters, cut at the limit ✓✓✓");
    // Nothing changed yet: Cancel would leave the key as it is.
    EXPECT_EQ(own->GetService(), "MSN");
    EXPECT_EQ(own->GetName(), "mine");
    // Apply returns true only when it changed something; choosing index 0 stores "*" for the
    // service and the account.
    EXPECT_TRUE(model.Apply());
    EXPECT_EQ(own->GetService(), "*");
    EXPECT_EQ(own->GetEmail(), "*");
    EXPECT_EQ(own->GetName(), "a name of more than forty-five characters, cu");
    // The same choices again change nothing.
    model = Start(*own);
    model.ChooseService(0);
    model.ChooseAccount(0);
    model.EditName(own->GetName());
    EXPECT_FALSE(model.Apply());
    // A typed account; typing the first item's text means every account.
    model = Start(*own);
    model.TypeAccount("me@example.org");
    model.ChooseService(2);
    EXPECT_TRUE(model.Apply());
    EXPECT_EQ(own->GetEmail(), "me@example.org");
    EXPECT_EQ(own->GetService(), "Jabber");
    model = Start(*own);
    // The typed text matches the first item regardless of case, so it stores "*".
    model.TypeAccount("GLOBAL KEY");
    EXPECT_TRUE(model.Apply());
    EXPECT_EQ(own->GetEmail(), "*");
    // The cut counts characters, not bytes: "äöü" takes six bytes in UTF-8, and two characters
    // keep "äö", four bytes.
    EXPECT_EQ(CutToCharacters("äöü", 2), "äö");
}

TEST_F(KeyProperties, ALockedKeyCannotBeEdited) {
    // A locked key disables every control, and Apply then stores neither the edited name nor the
    // trust.
    FakePluginKey certificate("Cert", "dave@example.org", false, true);
    CKeyPropertyModel model = Start(certificate);
    EXPECT_FALSE(model.NameEnabled());
    EXPECT_FALSE(model.AccountEnabled());
    EXPECT_FALSE(model.ServiceEnabled());
    EXPECT_FALSE(model.TrustEnabled());
    EXPECT_TRUE(model.ShowsMoreOptions()); // its own viewer
    model.EditName("other");
    model.SetTrust(0);
    EXPECT_FALSE(model.Apply());
    EXPECT_EQ(certificate.GetName(), "Cert");
}

} // namespace
} // namespace krel
