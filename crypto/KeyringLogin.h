#pragma once

namespace krel {

class CKrelDoc;
class CKeyringPrompt;

// How a log-in ended.
enum class LoginOutcome : int {
    GaveUp = -1,      // the user quit, or three typed passwords were wrong
    Done = 1,         // nothing more to open, or the user cancelled
    Opened = 2,       // a key was opened
    WizardWanted = 3, // no secret key yet: the key-generation wizard should run
};

// The log-in loop of the main window: first without a password; while secret keys stay
// closed, the password prompt offers them (keys that open without a password are opened at
// once) and the typed password is tried, with "Wrong password" after each failed try and at
// most three typed passwords. At start-up (fromMenu false) it asks only when the setting
// LoginAtStartup is on, and wants the wizard when there is no secret key. checkAll counts a
// still closed usable secret key as a failed log-in. The typed password is wiped on every way
// out.
LoginOutcome RunKeyringLogin(CKrelDoc& keyring, CKeyringPrompt& prompt, bool fromMenu,
                             bool checkAll);

} // namespace krel
