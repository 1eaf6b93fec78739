/*
 * The model behind the key list keeps a vector of rows, each owning a clone of a keyring key with
 * its cell texts and display flags, sorted by one column in either direction. Keyring updates
 * reach OnKeyringUpdate, are queued with cloned keys under a lock, and change rows only when
 * ApplyPending drains the queue, which command updates and commands do first. Commands on the
 * selection are re-checked through OnUpdateCommand, then run on a copy of the selected key, and
 * their dialogs sit inside a ModalScope. Saved changes go back through the keyring, and their
 * effect on the rows arrives later as a queued update. The observer hears of row changes, shown
 * and hidden columns, and column sizing.
 */
#include "gui/keylist/KrelViewModel.h"

#include "foundation/ConfigManager.h"
#include "foundation/ResourceSwitch.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/keylist/KeyListCells.h"
#include "gui/shared/GuiIds.h"
#include "gui/shared/KeyQueries.h"
#include "platform/SecureWipe.h"

#include <algorithm>

namespace krel {

namespace {

// A dialog opened by a command: the main window counts it while it is open.
class ModalScope {
public:
    // The constructor opens the count and the destructor closes it, so every return path out of
    // the scope closes it once; copying is deleted so the pair never runs twice.
    explicit ModalScope(CKrelViewUi& ui) : m_ui(ui) { m_ui.ModalUi(true); }
    ~ModalScope() { m_ui.ModalUi(false); }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    CKrelViewUi& m_ui;
};

} // namespace

// ---- CKeyringHintQueue ----

void CKeyringHintQueue::SetWakeUp(std::function<void()> wakeUp) {
    // Push reads m_wakeUp under the same lock, so replacing it here never races with a push.
    std::lock_guard lock(m_lock);
    m_wakeUp = std::move(wakeUp);
}

// The key is cloned before locking, so the caller's key may go away once this returns. The wake-up
// is called only when the queue was empty, and outside the lock, so it may call Take. For example,
// three pushes before one drain give a single wake-up.
void CKeyringHintQueue::Push(KeyringHint hint, const CAbstractAsymKey* key) {
    Hint entry{hint, key != nullptr ? key->Clone() : nullptr};
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(m_lock);
        if (m_hints.empty())
            wakeUp = m_wakeUp;
        m_hints.push_back(std::move(entry));
    }
    if (wakeUp)
        wakeUp();
}

// Swapping leaves the queue empty, so the next Push calls the wake-up again.
std::vector<CKeyringHintQueue::Hint> CKeyringHintQueue::Take() {
    std::vector<Hint> taken;
    std::lock_guard lock(m_lock);
    taken.swap(m_hints);
    return taken;
}

// ---- CKrelViewModel ----

CKrelViewModel::CKrelViewModel(CKrelDoc& keyring, CKrelViewUi& ui) : m_keyring(&keyring), m_ui(ui) {
    // m_attached records the registration, so Detach and Attach never remove or add this view
    // twice.
    m_keyring->AddView(this);
    m_attached = true;
}

CKrelViewModel::~CKrelViewModel() {
    Detach();
}

void CKrelViewModel::Detach() {
    if (m_attached && m_keyring != nullptr)
        m_keyring->RemoveView(this);
    m_attached = false;
}

// Once DropKeyring has run there is no keyring, and the call does nothing; otherwise the keyring
// is asked to resend its keys to this view.
void CKrelViewModel::Attach() {
    if (m_keyring == nullptr)
        return;
    if (!m_attached)
        m_keyring->AddView(this);
    m_attached = true;
    m_keyring->RefreshViews(this);
}

// From here on m_keyring is null, so OnUpdateCommand disables every command on a key.
void CKrelViewModel::DropKeyring() {
    Detach();
    m_keyring = nullptr;
    // Updates queued before the detach would ask the keyring about their keys.
    (void)m_queue.Take();
}

// Only queues the update: the rows change when ApplyPending runs.
void CKrelViewModel::OnKeyringUpdate(KeyringHint hint, const CAbstractAsymKey* key) {
    m_queue.Push(hint, key);
}

// Hints are applied in the order they were pushed.
void CKrelViewModel::ApplyPending() {
    for (const auto& hint : m_queue.Take())
        Apply(hint.hint, hint.key.get());
}

// The stored visibility bits and the two policy flags decide which columns show; the returned
// commands are those of the Columns menu.
std::vector<int> CKrelViewModel::InitialUpdate(bool grayPolicyOptions,
                                               bool visibilityFixedByPolicy) {
    const InitialColumns plan = PlanInitialColumns(GetIntSetting(ColumnVisibility),
                                                   grayPolicyOptions, visibilityFixedByPolicy);
    for (const int column : plan.shown)
        ShowColumn(column, true);
    return plan.menuCommands;
}

// A negative position ends the call with no refill or observer call. Showing refills every row
// because Refill leaves hidden columns empty; hiding keeps the old texts.
void CKrelViewModel::ShowColumn(int column, bool show) {
    if (show) {
        const int position = m_columns.Show(column);
        if (position < 0)
            return;
        for (Row& row : m_rows)
            Refill(row);
        if (m_observer != nullptr)
            m_observer->OnColumnShown(column, position);
        AutoSizeColumns();
    } else {
        const int position = m_columns.Hide(column);
        if (position >= 0 && m_observer != nullptr)
            m_observer->OnColumnHidden(column, position);
    }
}

// Columns up to kColumnName cannot be toggled. The stored bit is flipped first, then the column
// takes the opposite of its current state.
void CKrelViewModel::ToggleColumn(int column) {
    if (column <= kColumnName)
        return;
    SetIntSetting(ColumnVisibility, FlipColumnBit(GetIntSetting(ColumnVisibility), column));
    ShowColumn(column, !m_columns.IsShown(column));
}

// Only shown columns get text; each other cell is set to an empty string, which is why showing a
// column needs a refill.
void CKrelViewModel::Refill(Row& row) const {
    const CAbstractAsymKey& key = *row.key;
    for (int column = 0; column < kKeyColumnCount; ++column)
        row.cells[static_cast<size_t>(column)] =
            m_columns.IsShown(column) ? KeyCellText(key, column) : std::string();
    row.image = KeyRowImage(key);
    row.dimmed = IsKeyDimmed(key);
    row.expired = key.IsExpired();
    row.boldName = IsOwnKey(key) && key.IsDefault();
}

// Rows are matched with IsEqual rather than by pointer, since every row holds its own clone; -1
// means no row.
int CKrelViewModel::FindRow(const CAbstractAsymKey& key) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].key->IsEqual(&key))
            return static_cast<int>(i);
    return -1;
}

// EndOfList only resizes the columns; Emptied also resets the selection and the own-key count;
// Removed drops the row if there is one.
void CKrelViewModel::Apply(KeyringHint hint, const CAbstractAsymKey* key) {
    switch (hint) {
    case KeyringHint::EndOfList:
        AutoSizeColumns();
        return;
    case KeyringHint::Emptied:
        m_rows.clear();
        m_selected = nullptr;
        m_ownKeys = 0;
        Changed();
        return;
    case KeyringHint::Removed:
        if (key != nullptr)
            Remove(*key);
        return;
    case KeyringHint::Stored:
    case KeyringHint::Added:
    case KeyringHint::Changed:
        break;
    }
    // A null key, a dropped keyring or a key the keyring calls unusable changes nothing.
    if (key == nullptr || m_keyring == nullptr || !m_keyring->IsUsableKey(*key))
        return;
    // A key that no longer passes the filter leaves the list even when its row already exists.
    if (m_filter && !m_filter(*key)) {
        Remove(*key);
        return;
    }
    // Only a new row is counted as an own key; an updated row keeps its place in the count.
    const int at = FindRow(*key);
    Row* row = nullptr;
    if (at < 0) {
        m_rows.emplace_back();
        row = &m_rows.back();
        if (IsOwnKey(*key))
            ++m_ownKeys;
    } else {
        row = &m_rows[static_cast<size_t>(at)];
    }
    // The row's clone is about to be replaced, so a selection pointing at the old clone moves to
    // the new one instead of dangling.
    const bool wasSelected = row->key && row->key.get() == m_selected;
    row->key = key->Clone();
    if (wasSelected)
        m_selected = row->key.get();
    Refill(*row);
    // The changed key may belong elsewhere in the order; the stable sort keeps equal rows where
    // they were.
    Sort();
    Changed();
    // Columns last sized over an empty list fit only their headers: the first row sizes them
    // again, so that it shows whole.
    if (m_sizedWhileEmpty)
        AutoSizeColumns();
}

void CKrelViewModel::AutoSizeColumns() {
    // Recorded so that Apply sizes the columns again once a row arrives.
    m_sizedWhileEmpty = m_rows.empty();
    if (m_observer != nullptr)
        m_observer->OnAutoSizeColumns();
}

// The own-key count and the selection are updated before erase frees the row's clone.
void CKrelViewModel::Remove(const CAbstractAsymKey& key) {
    const int at = FindRow(key);
    if (at < 0)
        return;
    const auto it = m_rows.begin() + at;
    if (IsOwnKey(*it->key))
        --m_ownKeys;
    if (it->key.get() == m_selected)
        m_selected = nullptr;
    m_rows.erase(it);
    Changed();
}

void CKrelViewModel::Changed() {
    if (m_observer != nullptr)
        m_observer->OnRowsChanged();
}

// The same column twice flips the direction; a new column keeps it. Ascending on column 2, then 2
// gives descending, then 3 stays descending.
void CKrelViewModel::SortBy(int column) {
    if (column < 0 || column >= kKeyColumnCount)
        return;
    if (column == m_sortColumn)
        m_ascending = !m_ascending;
    else
        m_sortColumn = column;
    Sort();
    Changed();
}

void CKrelViewModel::Sort() {
    // CompareKeys gives a signed order, and descending simply takes the greater key first.
    std::stable_sort(m_rows.begin(), m_rows.end(), [this](const Row& a, const Row& b) {
        const int order = CompareKeys(*a.key, *b.key, m_sortColumn);
        return m_ascending ? order < 0 : order > 0;
    });
}

// An index out of range clears the selection.
void CKrelViewModel::Select(int row) {
    m_selected = row >= 0 && static_cast<size_t>(row) < m_rows.size()
                     ? m_rows[static_cast<size_t>(row)].key.get()
                     : nullptr;
}

// Found by pointer, since m_selected always points into a row's own clone; -1 without a selection.
int CKrelViewModel::SelectedRow() const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].key.get() == m_selected)
            return static_cast<int>(i);
    return -1;
}

const CAbstractAsymKey* CKrelViewModel::SelectedKey() const {
    return m_selected;
}

// Commands work on this copy, which outlives any row replaced while a dialog is open.
std::unique_ptr<CAbstractAsymKey> CKrelViewModel::SelectedCopy() const {
    return m_selected != nullptr ? m_selected->Clone() : nullptr;
}

// ---- Commands ----

void CKrelViewModel::OnUpdateCommand(CommandState& state) {
    // Pending updates are applied first so the state reflects the keyring as it is now; column
    // commands report only their check mark.
    ApplyPending();
    if (const int column = ColumnOfCommand(state.id); column >= 0) {
        state.checked = m_columns.IsShown(column);
        return;
    }
    switch (state.id) {
    case kCmdGenerateKeyPair:
        // Generating stays enabled while there are fewer than two own keys.
        state.enabled = m_ownKeys < 2;
        return;
    case kCmdSaveKeys:
        state.enabled = true;
        return;
    default:
        break;
    }
    // Without the keyring no command on a key runs.
    CAbstractAsymKey* key = m_keyring != nullptr ? m_selected : nullptr;
    const bool own = key != nullptr && IsOwnKey(*key);
    const bool peer = key != nullptr && !own;
    switch (state.id) {
    case kCmdStoreKey:
        state.enabled = key != nullptr && key->GetStorageState() != kKeyStoredPermanently;
        break;
    case kCmdRemoveKey:
    case kCmdDeleteKey:
        state.enabled = key != nullptr && IsKeyWritable(*key);
        break;
    case kCmdChangePassword:
        state.enabled = own && key->CanChangePassword();
        break;
    case kCmdLoadKey:
        state.enabled = own && !key->IsOpen();
        break;
    case kCmdUnloadKey:
        state.enabled = own && key->IsOpen();
        break;
    case kCmdSetDefaultKey:
        state.enabled = own;
        state.checked = own && key->IsDefault();
        break;
    case kCmdExportSingleKey:
        state.enabled = key != nullptr && key->IsExportable();
        break;
    case kCmdEnablePublicKey:
        state.enabled = peer && IsKeyWritable(*key) && !key->IsExpired() && key->IsDisabled();
        break;
    case kCmdDisablePublicKey:
        state.enabled = peer && IsKeyWritable(*key) && !key->IsExpired() && !key->IsDisabled();
        break;
    case kCmdSetTrusted:
        // Trust 2 and 0 are the values SetTrusted and SetUntrusted store, so each is enabled only
        // while the trust differs from its target.
        state.enabled = peer && !IsKeyLocked(*key) && key->GetTrust() != 2;
        break;
    case kCmdSetUntrusted:
        state.enabled = peer && !IsKeyLocked(*key) && key->GetTrust() != 0;
        break;
    case kCmdKeyProperties:
        state.enabled = key != nullptr && OffersProperties(*key);
        break;
    default:
        break;
    }
}

// The same ids that RunOnSelected handles.
bool CKrelViewModel::IsSelectedKeyCommand(int id) {
    switch (id) {
    case kCmdStoreKey:
    case kCmdRemoveKey:
    case kCmdDeleteKey:
    case kCmdChangePassword:
    case kCmdLoadKey:
    case kCmdUnloadKey:
    case kCmdSetDefaultKey:
    case kCmdExportSingleKey:
    case kCmdEnablePublicKey:
    case kCmdDisablePublicKey:
    case kCmdSetTrusted:
    case kCmdSetUntrusted:
    case kCmdKeyProperties:
        return true;
    default:
        return false;
    }
}

bool CKrelViewModel::IsListCommand(int id) {
    return ColumnOfCommand(id) >= 0 || IsSelectedKeyCommand(id) || id == kCmdGenerateKeyPair;
}

// True when handled; false for an id that is neither a column command nor a selected-key command.
bool CKrelViewModel::OnCommand(int id) {
    ApplyPending();
    if (const int column = ColumnOfCommand(id); column >= 0) {
        ToggleColumn(column);
        return true;
    }
    return IsSelectedKeyCommand(id) && RunOnSelected(id);
}

// Returns true even when nothing runs, so the command still counts as handled.
bool CKrelViewModel::RunOnSelected(int id) {
    // A command the menu showed disabled never runs (a stale accelerator, a toolbar click).
    CommandState state;
    state.id = id;
    OnUpdateCommand(state);
    const std::unique_ptr<CAbstractAsymKey> key = SelectedCopy();
    if (!key || !state.enabled || m_keyring == nullptr)
        return true;
    CKrelDoc& keyring = *m_keyring;
    // Held for the whole switch, so it covers every Text call below.
    const CResourceSwitch programTexts(kProgramModule);
    switch (id) {
    case kCmdStoreKey:
        (void)keyring.StoreKey(*key);
        break;
    case kCmdRemoveKey:
    case kCmdDeleteKey: {
        // Deleting an own key asks the key-pair question; any other key asks the public-key one.
        const unsigned question = IsOwnKey(*key) ? kTextDeleteKeyPair : kTextDeletePublicKey;
        bool yes = false;
        {
            const ModalScope modal(m_ui);
            yes = m_ui.Boxes().AskYesNo(Text(question), Text(kTextKeyDeletionCaption), true);
        }
        // The keyring may have gone while the question was open.
        if (yes && m_keyring != nullptr)
            (void)m_keyring->RemoveKey(*key, true);
        // Focus returns to the view whether or not the key was removed.
        m_ui.FocusView();
        break;
    }
    case kCmdChangePassword:
        ChangePassword(*key);
        break;
    case kCmdLoadKey:
        Load(*key);
        break;
    case kCmdUnloadKey:
        (void)keyring.CloseKey(*key);
        break;
    case kCmdSetDefaultKey:
        (void)keyring.SetDefaultKey(*key);
        break;
    case kCmdExportSingleKey:
        Export(*key);
        break;
    case kCmdEnablePublicKey:
    case kCmdDisablePublicKey: {
        // Stored as 1 for disabled and 0 for enabled.
        const uint32_t disabled = id == kCmdDisablePublicKey ? 1 : 0;
        UpdateSaved(*key, [&](CAbstractAsymKey& k) {
            k.Properties().SetUInt(keyattr::kDisabled, disabled);
        });
        break;
    }
    case kCmdSetTrusted:
    case kCmdSetUntrusted: {
        const uint32_t trust = id == kCmdSetTrusted ? 2 : 0;
        UpdateSaved(*key,
                    [&](CAbstractAsymKey& k) { k.Properties().SetULong(keyattr::kTrust, trust); });
        break;
    }
    case kCmdKeyProperties:
        EditProperties(*key);
        break;
    default:
        break;
    }
    return true;
}

// Only a clone is changed and handed to the keyring; the row changes when the keyring's update
// comes back through the queue.
void CKrelViewModel::UpdateSaved(const CAbstractAsymKey& key,
                                 const std::function<void(CAbstractAsymKey&)>& change) {
    std::unique_ptr<CAbstractAsymKey> copy = key.Clone();
    change(*copy);
    if (m_keyring != nullptr)
        (void)m_keyring->UpdateKey(*copy, true);
}

// Saved only when the dialog reports a change and the keyring still exists.
void CKrelViewModel::ChangePassword(const CAbstractAsymKey& key) {
    std::unique_ptr<CAbstractAsymKey> copy = key.Clone();
    bool changed = false;
    {
        const ModalScope modal(m_ui);
        changed = m_ui.ChangePassword(*copy);
    }
    if (changed && m_keyring != nullptr)
        (void)m_keyring->UpdateKey(*copy, true);
}

// The empty password is tried first, and the user is prompted only if that fails and the key needs
// a password. Cancelling ends silently. The typed password is wiped whether or not the keyring
// survived, and any attempt that still did not open shows the wrong-password box.
void CKrelViewModel::Load(const CAbstractAsymKey& key) {
    if (m_keyring == nullptr)
        return;
    int result = m_keyring->Login("", &key, false);
    if (result != kLoginOpened && !key.OpensWithoutPassword()) {
        std::optional<std::string> password;
        {
            const ModalScope modal(m_ui);
            password = m_ui.AskPassword(key);
        }
        if (!password)
            return;
        // The keyring may have gone while the prompt was open: nothing to open the key in.
        CKrelDoc* const keyring = m_keyring;
        if (keyring != nullptr)
            result = keyring->Login(*password, &key, false);
        SecureWipeText(*password);
        if (keyring == nullptr)
            return;
    }
    if (result != kLoginOpened) {
        const ModalScope modal(m_ui);
        m_ui.Boxes().ShowError(Text(kTextWrongPassword), Text(kTextAppTitle));
    }
}

// An own key without a password is exported only after the user agrees. A nonzero result from
// ExportKey is shown as the text with that id.
void CKrelViewModel::Export(const CAbstractAsymKey& key) {
    const ModalScope modal(m_ui);
    if (IsOwnKey(key) && !key.IsPasswordProtected() &&
        !m_ui.Boxes().AskYesNo(Text(kTextExportWithoutPassword), Text(kTextBadPasswordCaption),
                               false))
        return;
    const std::optional<std::string> path = m_ui.AskExportPath(ExportFileName(key));
    if (!path || m_keyring == nullptr)
        return;
    if (const int error = m_keyring->ExportKey(*path, key); error != 0)
        m_ui.Boxes().ShowError(Text(static_cast<unsigned>(error)), Text(kTextAppTitle));
}

// After the dialog a locked key is not saved, and the address notice follows only a successful
// UpdateKey.
void CKrelViewModel::EditProperties(const CAbstractAsymKey& key) {
    // Only a key kept in the keyring has properties to keep.
    if (key.GetStorageState() != kKeyStoredPermanently)
        return;
    std::unique_ptr<CAbstractAsymKey> copy = key.Clone();
    bool changed = false;
    {
        const ModalScope modal(m_ui);
        changed = UsesKeyPropertyDialog(*copy) ? m_ui.EditProperties(*copy, false)
                                               : m_ui.ShowOwnViewer(*copy);
    }
    if (!changed || IsKeyLocked(*copy) || m_keyring == nullptr)
        return;
    if (m_keyring->UpdateKey(*copy, true))
        m_ui.KeyAddressChanged(copy->GetEmail());
}

// The row is selected first so the commands act on it. A handler set in m_doubleClick replaces the
// default: properties for a peer key, unload or load for an own key, by whether it is open.
void CKrelViewModel::OnDoubleClick(int row) {
    Select(row);
    const CAbstractAsymKey* key = SelectedKey();
    if (key == nullptr)
        return;
    if (m_doubleClick) {
        m_doubleClick(*key);
        return;
    }
    if (!IsOwnKey(*key))
        (void)OnCommand(kCmdKeyProperties);
    else
        (void)OnCommand(key->IsOpen() ? kCmdUnloadKey : kCmdLoadKey);
}

// Without a selection or keyring the plan stays default. Both trust commands are removed, and so
// is whichever of enable or disable does not apply; the default command matches a double click.
CKrelViewModel::ContextMenuPlan CKrelViewModel::PlanContextMenu() const {
    ContextMenuPlan plan;
    const CAbstractAsymKey* key = SelectedKey();
    if (key == nullptr || m_keyring == nullptr)
        return plan;
    plan.removed = {kCmdSetTrusted, kCmdSetUntrusted};
    plan.removed.push_back(key->IsDisabled() ? kCmdDisablePublicKey : kCmdEnablePublicKey);
    if (!IsOwnKey(*key))
        plan.defaultCommand = kCmdKeyProperties;
    else
        plan.defaultCommand = key->IsOpen() ? kCmdUnloadKey : kCmdLoadKey;
    return plan;
}

} // namespace krel
