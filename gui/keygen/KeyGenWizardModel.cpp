/*
 * Implements the wizard's page flow and each page's decisions without widgets. Buttons() derives
 * the enabled buttons from the page, the generation state and a pending cancel, and Next and Back
 * consult it before moving one page through Enter. Entering the generation page starts the worker
 * when nothing has run yet or the last run failed. A model-owned timer then polls the worker each
 * tick, advances the progress, notifies through the changed callback, and on the worker's end
 * records the outcome, drops itself and grants a waiting cancel. The accepted password stays in
 * the model until Finish hands it to the keyring and wipes it.
 */
#include "gui/keygen/KeyGenWizardModel.h"

#include "crypto/AsymmetricCipherList.h"
#include "crypto/KeyPairGeneration.h"
#include "crypto/KrelDoc.h"
#include "foundation/PasswordPolicy.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/SecureWipe.h"
#include "uikit/UiClock.h"

#include <algorithm>
#include <utility>

namespace krel {

namespace {

// These texts are the first service and account items; choosing row 0 of either list stores "*"
// instead of the text.
constexpr const char* kAllServices = "All";
constexpr const char* kGlobalKey = "Global Key";

// Milliseconds within the current second, 0 to 999: a time since the epoch of 1234567 ms gives
// 567.
uint32_t LocalMillisField() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000);
}

} // namespace

// m_entropy's initializer reads m_options, which is already built because it is declared earlier;
// reordering those members would make it read a moved-from Options.
CKeyGenWizardModel::CKeyGenWizardModel(CMessageBoxes& boxes, UiClock& clock, Options options)
    : m_boxes(boxes), m_clock(clock), m_options(std::move(options)),
      m_entropy(m_options.millisField ? m_options.millisField() : LocalMillisField()),
      m_generator(m_options.generate) {
    // From here on millisField is never empty, which OnMouseMove and OnKeyPress rely on when they
    // call it without a check.
    if (!m_options.millisField)
        m_options.millisField = LocalMillisField;
    // Only schemes with a key size of their own can generate.
    const AsymmetricCipherList& list = GetAsymmetricCipherList();
    // m_entries and m_schemes are filled in step, so row i of the scheme list is m_entries[i]; a
    // scheme with zero key bits is left out of both.
    for (int i = 0; i < list.GetCount(); ++i) {
        const BaseAsymCipherEntry* entry = list.GetEntry(i);
        if (entry->KeyBits() != 0) {
            m_entries.push_back(entry);
            m_schemes.push_back(entry->GetDescription());
        }
    }
    m_services.emplace_back(kAllServices);
    for (const std::string& name : m_options.serviceNames)
        m_services.push_back(name);
    m_accounts.emplace_back(kGlobalKey);
    // Sets the default key name from the first scheme; with no qualifying scheme the row check
    // returns early and the name stays empty.
    SelectScheme(0);
}

CKeyGenWizardModel::~CKeyGenWizardModel() {
    // Dropping the timer first releases the callback that captures this before the secrets and the
    // rest of the model go.
    m_timer.reset();
    WipeSecrets();
}

void CKeyGenWizardModel::WipeSecrets() {
    SecureWipeText(m_typedFirst);
    SecureWipeText(m_typedSecond);
    SecureWipeText(m_password);
}

void CKeyGenWizardModel::Changed() {
    if (m_onChanged)
        m_onChanged();
}

// ---- The flow ----

std::string CKeyGenWizardModel::Caption() const {
    return FormatText(kTextKeyGenCaption, PageIndex() + 1, kPageCount);
}

KeyGenButtons CKeyGenWizardModel::Buttons() const {
    KeyGenButtons b;
    // A pending cancel also disables Cancel itself, so only the worker's end can close the wizard.
    b.cancel = !m_cancelPending;
    switch (m_page) {
    case KeyGenPage::Welcome:
        b.next = true;
        break;
    case KeyGenPage::Advanced:
    case KeyGenPage::Password:
        b.back = b.next = true;
        break;
    case KeyGenPage::Random:
        b.back = true;
        // The entropy page lets the user go on only once the buffer is full.
        b.next = m_entropy.IsFull();
        break;
    case KeyGenPage::MakeIt:
        // Back on the generation page waits for the worker to end either way; Next needs success,
        // so a failed run never reaches End.
        b.back = m_generation == Generation::Done || m_generation == Generation::Failed;
        b.next = m_generation == Generation::Done;
        break;
    case KeyGenPage::End:
        b.back = true;
        b.finish = true;
        break;
    }
    if (m_cancelPending)
        b.back = b.next = b.finish = false;
    return b;
}

bool CKeyGenWizardModel::Next() {
    // Next rechecks the buttons, so a call the view should not have made leaves the page
    // unchanged.
    if (!Buttons().next)
        return false;
    // The password check runs only when leaving the Password page; it shows its own boxes and
    // wipes the typed copies whether it passes or not.
    if (m_page == KeyGenPage::Password && !CheckPasswords())
        return false;
    // End offers no Next and Welcome no Back, so the index stays within 0 to 5.
    Enter(static_cast<KeyGenPage>(PageIndex() + 1));
    return true;
}

bool CKeyGenWizardModel::Back() {
    if (!Buttons().back)
        return false;
    Enter(static_cast<KeyGenPage>(PageIndex() - 1));
    return true;
}

bool CKeyGenWizardModel::Cancel() {
    // Outside a running generation the wizard may close at once, including after Done or Failed.
    if (m_generation != Generation::Running)
        return true;
    // The worker cannot be interrupted: the wizard closes once it has finished.
    m_cancelPending = true;
    // Changed lets the view disable every button; OnTick later calls the close callback.
    Changed();
    return false;
}

void CKeyGenWizardModel::Enter(KeyGenPage page) {
    m_page = page;
    // After Done the existing pair is kept: going back from End and forward again does not
    // generate again. After Failed the generation starts over.
    if (page == KeyGenPage::MakeIt &&
        (m_generation == Generation::NotStarted || m_generation == Generation::Failed))
        StartGeneration();
}

// ---- Page 2 ----

const BaseAsymCipherEntry& CKeyGenWizardModel::SelectedEntry() const {
    return *m_entries.at(static_cast<size_t>(m_scheme));
}

bool CKeyGenWizardModel::SchemeListEnabled() const {
    // The scheme is locked while the worker runs and after success; after a failure it may change,
    // and the next start uses the new one.
    return m_generation != Generation::Done && m_generation != Generation::Running;
}

void CKeyGenWizardModel::SelectScheme(int row) {
    if (!SchemeListEnabled() || row < 0 || row >= static_cast<int>(m_entries.size()))
        return;
    m_scheme = row;
    // Until the user types a name, each scheme choice rewrites it from kTextOldKeyName and the
    // scheme's full name.
    if (!m_nameEdited)
        m_name = FormatText(kTextOldKeyName, SelectedEntry().GetFullName().c_str());
}

void CKeyGenWizardModel::EditKeyName(std::string name) {
    // Setting the same text, as a reload of the box would, doesn't mark the name edited, so the
    // scheme keeps control of it.
    if (name == m_name)
        return;
    m_name = std::move(name);
    m_nameEdited = true;
}

void CKeyGenWizardModel::ChooseService(int row) {
    if (row < 0 || row >= static_cast<int>(m_services.size()))
        return;
    // Row 0 maps to "*"; an out-of-range row leaves the service unchanged.
    m_service = row == 0 ? "*" : m_services[static_cast<size_t>(row)];
}

void CKeyGenWizardModel::ChooseAccount(int row) {
    if (row < 0 || row >= static_cast<int>(m_accounts.size()))
        return;
    m_account = row == 0 ? "*" : m_accounts[static_cast<size_t>(row)];
}

// Typing the first item's text gives "*"; any other text, such as "mail", is stored as typed.
void CKeyGenWizardModel::TypeAccount(std::string text) {
    // The first item's text, chosen or typed, means a global key.
    m_account = text == m_accounts.front() ? "*" : std::move(text);
}

// ---- Page 3 ----

std::string CKeyGenWizardModel::PasswordPolicyText() const {
    return DescribePasswordPolicy();
}

// 5 characters give 5, 12 give 8.
int CKeyGenWizardModel::PasswordBar(size_t characters) {
    return static_cast<int>(std::min<size_t>(characters, 8));
}

void CKeyGenWizardModel::SetTypedPasswords(std::string& first, std::string& second) {
    // The old copies are wiped before the new ones are taken, and the caller's strings after, so
    // the typed text lives only here until CheckPasswords.
    SecureWipeText(m_typedFirst);
    SecureWipeText(m_typedSecond);
    m_typedFirst.assign(first);
    m_typedSecond.assign(second);
    SecureWipeText(first);
    SecureWipeText(second);
}

bool CKeyGenWizardModel::CheckPasswords() {
    // The guard wipes the typed copies on each return, so after the check only m_password may hold
    // the text.
    struct WipeTyped {
        CKeyGenWizardModel& m;
        ~WipeTyped() {
            SecureWipeText(m.m_typedFirst);
            SecureWipeText(m.m_typedSecond);
        }
    } wipe{*this};
    if (m_typedFirst != m_typedSecond) {
        m_boxes.ShowError(Text(kTextPasswordsDiffer), Text(kTextPasswordErrorCaption));
        return false;
    }
    if (!CheckPasswordPolicy(m_boxes, m_typedFirst))
        return false;
    // Going back and confirming a different password leaves a single accepted copy.
    SecureWipeText(m_password);
    m_password.assign(m_typedFirst);
    return true;
}

// ---- Page 4 ----

bool CKeyGenWizardModel::OnMouseMove(int x, int y) {
    return m_entropy.OnMouseMove(x, y, m_options.millisField());
}

bool CKeyGenWizardModel::OnKeyPress(int key, int scanCode) {
    return m_entropy.OnKeyPress(key, scanCode, m_options.millisField());
}

std::string CKeyGenWizardModel::RandomStatusText() const {
    return Text(m_entropy.IsFull() ? kTextKeyGenRandomEnough : kTextKeyGenRandomMove);
}

// ---- Page 5 ----

void CKeyGenWizardModel::StartGeneration() {
    // A start the generator refuses leaves the state and timer untouched.
    if (!m_generator.Start(SelectedEntry(), m_entropy.Bytes()))
        return;
    m_generation = Generation::Running;
    m_progress = 0;
    m_timer = m_clock.StartTimer(kTickInterval, [this] { OnTick(); });
}

void CKeyGenWizardModel::OnTick() {
    switch (m_generator.GetState()) {
    case CKeyGenGenerator::State::Running:
        // Cycles 0 to 10 and wraps: from 10, (10 + 1) % 11 gives 0.
        m_progress = (m_progress + 1) % (kProgressMax + 1);
        Changed();
        return;
    case CKeyGenGenerator::State::Succeeded:
        m_generation = Generation::Done;
        m_progress = kProgressMax;
        break;
    case CKeyGenGenerator::State::Failed:
    // A worker found idle after a start counts as a failure.
    case CKeyGenGenerator::State::Idle:
        m_generation = Generation::Failed;
        m_progress = 0;
        break;
    }
    // Both clocks let a timer be dropped from inside its own callback.
    m_timer.reset();
    Changed();
    // The close is granted only after Changed has refreshed the pages with the outcome.
    if (m_cancelPending && m_onCloseAllowed)
        m_onCloseAllowed();
}

std::string CKeyGenWizardModel::MakeItAnnouncement() const {
    return FormatText(kTextKeyGenMakeItText, SelectedEntry().GetDescription().c_str());
}

std::string CKeyGenWizardModel::MakeItStatusText() const {
    switch (m_generation) {
    case Generation::Done:
        return Text(kTextKeyGenMakeItDone);
    case Generation::Failed:
        return Text(kTextGenerationError);
    default:
        return Text(kTextKeyGenMakeItWait);
    }
}

// ---- Page 6 ----

std::string CKeyGenWizardModel::FingerprintText() const {
    // Before success only the label is shown, with no fingerprint.
    if (m_generation != Generation::Done)
        return Text(kTextKeyGenFingerprint);
    return Text(kTextKeyGenFingerprint) + PublicKeyFingerprint(m_generator.Result().publicText);
}

int CKeyGenWizardModel::Finish(CKrelDoc& keyring) {
    // -2 is both the default and what triggers the error box; a keyring result of -2 shows the box
    // too.
    int result = -2;
    if (m_generation == Generation::Done && m_generator.Result().Complete()) {
        const GeneratedKeyPair& pair = m_generator.Result();
        result = keyring.AddNewKeyPair(pair.publicText, pair.privateText, m_password,
                                       SelectedEntry(), pair.id, m_name, m_account, m_service);
    }
    WipeSecrets();
    m_generator.Discard();
    if (result == -2)
        m_boxes.ShowError(Text(kTextGenerationError), Text(kTextAppTitle));
    return result;
}

} // namespace krel
