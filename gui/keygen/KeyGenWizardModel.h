#pragma once

// The logic of the key-generation wizard, without Qt: six pages in a fixed order, their
// buttons, the sheet's caption, and every page's decisions.
//
//   page          Back  Next                         what it holds
//   1 welcome     -     yes                          texts 241, 242
//   2 scheme      yes   yes                          scheme, key name, service, account
//   3 password    yes   when both entries agree and the policy takes the password
//   4 entropy     yes   once 256 words are gathered  (128 mouse moves or key presses)
//   5 generation  when the worker is done            (Next only when it succeeded)
//   6 end         yes   Finish                       the fingerprint
//
// The generation runs on a worker (CKeyGenGenerator); a 100 ms timer on the GUI clock moves
// the progress bar (0-10, back to 0 after 10) while it runs and, on its first tick after the
// worker finished, shows the outcome. A failed generation is reported on that page and the
// wizard cannot go on to the end page; entering the page again tries once more. A pair that was
// made is never made again, and the scheme can no longer be changed.
//
// Finish stores the new pair in the keyring, encrypted under the password and open. The typed
// passwords and the private key text are wiped on every way out.

#include "gui/keygen/KeyGenEntropy.h"
#include "gui/keygen/KeyGenGenerator.h"
#include "gui/shared/MessageBoxes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace krel {

class BaseAsymCipherEntry;
class CKrelDoc;
class UiClock;
class UiTimer;

enum class KeyGenPage { Welcome = 0, Advanced, Password, Random, MakeIt, End };

struct KeyGenButtons {
    bool back = false;
    bool next = false;
    bool finish = false;
    bool cancel = true;
};

class CKeyGenWizardModel {
public:
    static constexpr int kPageCount = 6;
    static constexpr int kProgressMax = 10;
    static constexpr std::chrono::milliseconds kTickInterval{100};

    struct Options {
        // The names of the configured services, offered after "All".
        std::vector<std::string> serviceNames;
        // The local time's millisecond field (mouse entropy); none: the system clock's.
        std::function<uint32_t()> millisField;
        // How the worker makes a pair; none: from the operating system and the mouse data.
        CKeyGenGenerator::GenerateFunction generate;
    };

    CKeyGenWizardModel(CMessageBoxes& boxes, UiClock& clock, Options options);
    ~CKeyGenWizardModel();
    CKeyGenWizardModel(const CKeyGenWizardModel&) = delete;
    CKeyGenWizardModel& operator=(const CKeyGenWizardModel&) = delete;

    // Called whenever the timer changed what the pages show (progress, texts, buttons).
    void SetOnChanged(std::function<void()> onChanged) { m_onChanged = std::move(onChanged); }
    // Called when a cancel that waited for the worker may now close the wizard.
    void SetOnCloseAllowed(std::function<void()> onClose) { m_onCloseAllowed = std::move(onClose); }

    // ---- The flow ----
    [[nodiscard]] KeyGenPage Page() const { return m_page; }
    [[nodiscard]] int PageIndex() const { return static_cast<int>(m_page); }
    // "Welcome to the keys generation wizard - Step %d of %d".
    [[nodiscard]] std::string Caption() const;
    [[nodiscard]] KeyGenButtons Buttons() const;
    // Leaves the page forward when its checks pass (the password page shows its boxes); false
    // when the page stays.
    bool Next();
    bool Back();
    // Cancel: true when the wizard may close now; while the worker runs the close waits for it
    // (SetOnCloseAllowed is then called on the tick that sees it finished).
    bool Cancel();
    [[nodiscard]] bool CancelPending() const { return m_cancelPending; }

    // ---- Page 2: scheme, key name, service, account ----
    [[nodiscard]] const std::vector<std::string>& SchemeDescriptions() const { return m_schemes; }
    [[nodiscard]] int SelectedScheme() const { return m_scheme; }
    [[nodiscard]] const BaseAsymCipherEntry& SelectedEntry() const;
    [[nodiscard]] bool SchemeListEnabled() const;
    void SelectScheme(int row);
    [[nodiscard]] const std::string& KeyName() const { return m_name; }
    // The user typed in the name box: from now on the scheme no longer rewrites the name.
    void EditKeyName(std::string name);
    [[nodiscard]] const std::vector<std::string>& ServiceItems() const { return m_services; }
    [[nodiscard]] const std::vector<std::string>& AccountItems() const { return m_accounts; }
    void ChooseService(int row);
    void ChooseAccount(int row);
    void TypeAccount(std::string text);
    // "*" for every service / a global key.
    [[nodiscard]] const std::string& Service() const { return m_service; }
    [[nodiscard]] const std::string& Account() const { return m_account; }

    // ---- Page 3: password ----
    // The policy's description (text 244, or 258 and the requirements).
    [[nodiscard]] std::string PasswordPolicyText() const;
    // The bar of range 0-8 for a password of that many characters.
    [[nodiscard]] static int PasswordBar(size_t characters);
    // The two typed entries, taken before Next; both arguments are wiped.
    void SetTypedPasswords(std::string& first, std::string& second);

    // ---- Page 4: entropy from the mouse and the keyboard ----
    // A move over the page; true when it was counted (the page then shows the new count).
    bool OnMouseMove(int x, int y);
    // A key pressed on the page (its key code and scan code), counted as a move.
    bool OnKeyPress(int key, int scanCode);
    [[nodiscard]] int EntropyWords() const { return m_entropy.WordCount(); }
    [[nodiscard]] bool EntropyFull() const { return m_entropy.IsFull(); }
    // Text 247 until the buffer is full, then 248.
    [[nodiscard]] std::string RandomStatusText() const;

    // ---- Page 5: generation ----
    enum class Generation { NotStarted, Running, Done, Failed };
    [[nodiscard]] Generation GenerationState() const { return m_generation; }
    [[nodiscard]] int Progress() const { return m_progress; }
    // Text 250 with the chosen scheme's description.
    [[nodiscard]] std::string MakeItAnnouncement() const;
    // 251 while it runs (and before), 252 when done, 160 when it failed.
    [[nodiscard]] std::string MakeItStatusText() const;

    // ---- Page 6: end ----
    // "Keys fingerprint: " and the fingerprint of the new public key.
    [[nodiscard]] std::string FingerprintText() const;

    // Finish: stores the pair in the keyring (name, account, service, password, scheme, id).
    // The keyring's result (2), or -2 after text 160 "Generation error" was shown. The
    // password and the key texts are wiped afterwards either way.
    [[nodiscard]] int Finish(CKrelDoc& keyring);

private:
    void Enter(KeyGenPage page);
    void StartGeneration();
    void OnTick();
    void Changed();
    bool CheckPasswords();
    void WipeSecrets();

    CMessageBoxes& m_boxes;
    UiClock& m_clock;
    Options m_options;
    std::function<void()> m_onChanged;
    std::function<void()> m_onCloseAllowed;
    KeyGenPage m_page = KeyGenPage::Welcome;

    std::vector<const BaseAsymCipherEntry*> m_entries;
    std::vector<std::string> m_schemes;
    int m_scheme = 0;
    std::string m_name;
    bool m_nameEdited = false;
    std::vector<std::string> m_services;
    std::vector<std::string> m_accounts;
    std::string m_service = "*";
    std::string m_account = "*";

    std::string m_typedFirst;
    std::string m_typedSecond;
    std::string m_password;

    CKeyGenEntropy m_entropy;
    CKeyGenGenerator m_generator;
    Generation m_generation = Generation::NotStarted;
    int m_progress = 0;
    std::unique_ptr<UiTimer> m_timer;
    bool m_cancelPending = false;
};

} // namespace krel
