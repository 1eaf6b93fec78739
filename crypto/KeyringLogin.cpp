/*
 * Drives the keyring log-in: one Login with no password and no key, then rounds that gather the
 * still-closed usable secret keys, let the prompt collect a password and a chosen key, and call
 * Login again with them. The password lives in a guard whose destructor wipes it. The chosen key
 * is held as an owned clone, so it outlives the key list that is rebuilt each round.
 */
#include "crypto/KeyringLogin.h"

#include "crypto/KrelDoc.h"
#include "foundation/ConfigManager.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/SecureWipe.h"

#include <memory>
#include <string>
#include <vector>

namespace krel {
namespace {

// The typed password, wiped however the loop ends.
struct TypedPassword {
    std::string text;
    // Runs on every return from RunKeyringLogin, and also when an exception unwinds the loop.
    ~TypedPassword() { SecureWipeText(text); }
};

// The closed usable secret keys for the password prompt; keys that open without a password
// (plug-in keys) are opened at once instead.
std::vector<std::unique_ptr<CAbstractAsymKey>> ClosedKeys(CKrelDoc& keyring) {
    std::vector<std::unique_ptr<CAbstractAsymKey>> closed;
    keyring.EnumKeys(
        [&](const CAbstractAsymKey& key) {
            if (!key.IsOpen() && keyring.IsUsableKey(key)) {
                // These keys go through Login with an empty password and this key right away. The
                // result is ignored, so a key that fails here is simply left out of the list.
                if (key.OpensWithoutPassword())
                    (void)keyring.Login("", &key, false);
                else
                    closed.push_back(key.Clone());
            }
            return true;
        },
        std::nullopt, {}, false, true);
    return closed;
}

} // namespace

LoginOutcome RunKeyringLogin(CKrelDoc& keyring, CKeyringPrompt& prompt, bool fromMenu,
                             bool checkAll) {
    // With four: try 4 is the one without a password, and tries 3, 2 and 1 use typed passwords.
    constexpr int kFirstTry = 4; // the try without a password, then three typed ones
    int attemptsLeft = kFirstTry;
    TypedPassword password;
    std::unique_ptr<CAbstractAsymKey> selected;
    for (;;) {
        int result;
        if (attemptsLeft == kFirstTry) {
            result = keyring.Login("", nullptr, true);
            // With checkAll, an opened keyring that still has closed secret keys counts as a
            // failure, so the prompt follows. No error is shown, because this is still the first
            // try.
            if (result == kLoginOpened && checkAll && !keyring.AreSecretKeysOpen())
                result = kLoginWrongPassword;
        } else {
            // A selection left null passes nullptr as the key, as the first try does.
            result = keyring.Login(password.text, selected.get(), true);
        }
        switch (result) {
        case kLoginNoKeys:
            return LoginOutcome::Done;
        case kLoginOpened:
            return LoginOutcome::Opened;
        case kLoginWantsWizard:
            return fromMenu ? LoginOutcome::Done : LoginOutcome::WizardWanted;
        default:
            break;
        }
        // Secret keys exist, but none of the wanted ones opened.
        if (!fromMenu && GetIntSetting(LoginAtStartup) == 0)
            return LoginOutcome::Done;
        if (attemptsLeft < kFirstTry)
            prompt.ShowError(Text(kTextWrongPassword), Text(kTextAppTitle));
        // Trace: try 4 fails, so the counter goes to 3 and the prompt is shown. The typed tries at
        // 3 and 2 fail with an error and the counter falls. A failure at 1 shows the error and
        // then returns GaveUp.
        if (attemptsLeft-- == 1)
            return LoginOutcome::GaveUp;
        // The list is rebuilt each round, so keys opened in the meantime drop out.
        const auto closed = ClosedKeys(keyring);
        if (closed.empty())
            return LoginOutcome::Done;
        // The old password is wiped before the prompt writes the new one into the same string.
        SecureWipeText(password.text);
        int chosen = -1;
        switch (prompt.AskPassword(closed, password.text, chosen)) {
        case CKeyringPrompt::PasswordAnswer::Cancel:
            return LoginOutcome::Done;
        case CKeyringPrompt::PasswordAnswer::Quit:
            return LoginOutcome::GaveUp;
        case CKeyringPrompt::PasswordAnswer::Ok:
            // A clone, because closed is destroyed at the end of this round. An index out of
            // range, or -1, leaves selected null.
            selected = chosen >= 0 && static_cast<size_t>(chosen) < closed.size()
                           ? closed[static_cast<size_t>(chosen)]->Clone()
                           : nullptr;
            break;
        }
    }
}

} // namespace krel
