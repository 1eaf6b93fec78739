#pragma once

// The key list's logic: one row per usable key of the keyring (each row owns a copy of its
// key), the shown columns, the sort order, the selection, the counts the main window asks for,
// and every command on the selected key with its enable rule. The Qt view (CKrelView) shows
// the rows and hands over clicks and commands; the user's answers come through CKrelViewUi.
//
// Keyring updates may come from any thread (sessions change keys on their workers). They are
// queued with copies of their keys (CKeyringHintQueue) and applied on the GUI thread, so the
// view never holds a lock while the keyring or a dialog runs, and a dialog that is open while
// a key changes works on its own copy.

#include "crypto/KrelDoc.h"
#include "gui/keylist/KeyListColumns.h"
#include "gui/shared/MessageBoxes.h"
#include "uikit/CommandTable.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace krel {

// What the key list's commands ask of the user and of the main window.
class CKrelViewUi {
public:
    virtual ~CKrelViewUi() = default;
    virtual CMessageBoxes& Boxes() = 0;
    // Around every dialog a command opens (the main window counts open modal dialogs).
    virtual void ModalUi(bool open) { (void)open; }
    // The password change dialog for the key (it changes the key in place); true on OK.
    virtual bool ChangePassword(CAbstractAsymKey& key) = 0;
    // The password dialog offering only this key; nothing when cancelled. The caller wipes the
    // password.
    virtual std::optional<std::string> AskPassword(const CAbstractAsymKey& key) = 0;
    // The save dialog for a key file (filter text 330, the proposed name, overwrite prompt);
    // nothing when cancelled.
    virtual std::optional<std::string> AskExportPath(const std::string& proposedName) = 0;
    // The key property dialog on the key (edited in place on OK); true when OK changed it.
    virtual bool EditProperties(CAbstractAsymKey& key, bool showTrust) = 0;
    // The key's own property window (a plug-in's key); true when it changed the key.
    virtual bool ShowOwnViewer(CAbstractAsymKey& key) {
        (void)key;
        return false;
    }
    // A key's account changed: the services show the contact again (the core's command).
    virtual void KeyAddressChanged(const std::string& email) { (void)email; }
    // The view takes the keyboard focus again.
    virtual void FocusView() {}
};

// Keyring updates waiting for the GUI thread: pushed from any thread with a copy of the key,
// taken on the GUI thread. The first update of a batch calls the wake-up (outside the lock),
// which schedules the GUI thread to take them.
class CKeyringHintQueue {
public:
    struct Hint {
        KeyringHint hint;
        std::unique_ptr<CAbstractAsymKey> key; // null for EndOfList and Emptied
    };
    void SetWakeUp(std::function<void()> wakeUp);
    void Push(KeyringHint hint, const CAbstractAsymKey* key);
    std::vector<Hint> Take();

private:
    std::mutex m_lock;
    std::vector<Hint> m_hints;
    std::function<void()> m_wakeUp;
};

class CKrelViewModel : public CommandTarget, public CKeyringView {
public:
    struct Row {
        std::unique_ptr<CAbstractAsymKey> key;
        std::array<std::string, kKeyColumnCount> cells;
        int image = 0;
        bool dimmed = false;
        bool expired = false;
        bool boldName = false; // an own default key
    };

    // A view of a plug-in may show only some keys and answer double-clicks itself.
    using RowFilter = std::function<bool(const CAbstractAsymKey&)>;
    using DoubleClick = std::function<void(const CAbstractAsymKey&)>;

    // What the Qt view is told.
    class Observer {
    public:
        virtual ~Observer() = default;
        // The rows changed (added, removed, refreshed or re-sorted).
        virtual void OnRowsChanged() = 0;
        // A column was shown at, or hidden from, a list position.
        virtual void OnColumnShown(int column, int position) = 0;
        virtual void OnColumnHidden(int column, int position) = 0;
        // Every column should fit its header and content (the end of a full list).
        virtual void OnAutoSizeColumns() = 0;
    };

    // Registers with the keyring as one of its views; the destructor (or Detach) removes it.
    CKrelViewModel(CKrelDoc& keyring, CKrelViewUi& ui);
    ~CKrelViewModel() override;
    // Stops the keyring's updates: once it returns, no thread calls this view any more.
    void Detach();
    // Registers again after a Detach, and has the keyring send every key. Nothing once the
    // keyring was dropped.
    void Attach();
    // The keyring goes (a plug-in may keep the view after it): detaches for good and drops the
    // updates still queued. From then on nothing reaches the keyring: the rows stay as they
    // are, the commands on keys are disabled and refused, the context menu is empty, and
    // Attach does nothing.
    void DropKeyring();
    [[nodiscard]] bool HasKeyring() const { return m_keyring != nullptr; }
    CKrelViewModel(const CKrelViewModel&) = delete;
    CKrelViewModel& operator=(const CKrelViewModel&) = delete;

    void SetObserver(Observer* observer) { m_observer = observer; }
    void SetRowFilter(RowFilter filter) { m_filter = std::move(filter); }
    void SetDoubleClick(DoubleClick callback) { m_doubleClick = std::move(callback); }

    // ---- Columns ----
    // The start-up columns of the main view (the setting ColumnVisibility); returns the toggle
    // commands for the View menu's "Columns" popup.
    std::vector<int> InitialUpdate(bool grayPolicyOptions, bool visibilityFixedByPolicy);
    // Shows or hides a column without touching the setting (a plug-in's view).
    void ShowColumn(int column, bool show);
    [[nodiscard]] const CKeyListColumns& Columns() const { return m_columns; }

    // ---- Rows ----
    // From any thread: the keyring's update, queued with a copy of the key.
    void OnKeyringUpdate(KeyringHint hint, const CAbstractAsymKey* key) override;
    // Called (from any thread) when updates wait; the Qt view schedules ApplyPending.
    void SetWakeUp(std::function<void()> wakeUp) { m_queue.SetWakeUp(std::move(wakeUp)); }
    // On the GUI thread: applies the queued updates. Commands apply them first themselves.
    void ApplyPending();
    // An update on the GUI thread.
    void Apply(KeyringHint hint, const CAbstractAsymKey* key);
    [[nodiscard]] size_t RowCount() const { return m_rows.size(); }
    [[nodiscard]] const Row& RowAt(size_t index) const { return m_rows.at(index); }
    // The row of a key equal to the given one, or -1.
    [[nodiscard]] int FindRow(const CAbstractAsymKey& key) const;
    [[nodiscard]] int OwnKeyCount() const { return m_ownKeys; }

    // ---- Sorting ----
    // A click on a column header: that column becomes the sort key, or the direction flips.
    void SortBy(int column);
    [[nodiscard]] int SortColumn() const { return m_sortColumn; }
    [[nodiscard]] bool SortAscending() const { return m_ascending; }

    // ---- Selection ----
    void Select(int row);
    [[nodiscard]] int SelectedRow() const;
    // The selected row's key, or null.
    [[nodiscard]] const CAbstractAsymKey* SelectedKey() const;

    // ---- Commands ----
    bool OnCommand(int id) override;
    // The commands on the selected key.
    [[nodiscard]] static bool IsSelectedKeyCommand(int id);
    // The commands whose action or state is the list's: the column toggles, the commands on
    // the selected key, and Generate key pair (enabled while fewer than two own keys exist).
    [[nodiscard]] static bool IsListCommand(int id);
    void OnUpdateCommand(CommandState& state) override;
    // A double-click on a row.
    void OnDoubleClick(int row);
    // The context menu of the selected key: the commands to take out of menu 547 and its
    // default command (0 when nothing is selected).
    struct ContextMenuPlan {
        std::vector<int> removed;
        int defaultCommand = 0;
    };
    [[nodiscard]] ContextMenuPlan PlanContextMenu() const;

private:
    void Refill(Row& row) const;
    void Sort();
    void Changed();
    bool RunOnSelected(int id);
    // A copy of the selected key to work on (commands never hand out the row's own copy).
    std::unique_ptr<CAbstractAsymKey> SelectedCopy() const;
    void Remove(const CAbstractAsymKey& key);
    void Load(const CAbstractAsymKey& key);
    void Export(const CAbstractAsymKey& key);
    void ChangePassword(const CAbstractAsymKey& key);
    void EditProperties(const CAbstractAsymKey& key);
    // Changes a copy of the key and has the keyring keep and save it.
    void UpdateSaved(const CAbstractAsymKey& key,
                     const std::function<void(CAbstractAsymKey&)>& change);
    void ToggleColumn(int column);
    // Every column to its header and content.
    void AutoSizeColumns();

    CKrelDoc* m_keyring; // null once dropped
    CKrelViewUi& m_ui;
    CKeyringHintQueue m_queue;
    bool m_attached = false;
    Observer* m_observer = nullptr;
    RowFilter m_filter;
    DoubleClick m_doubleClick;
    CKeyListColumns m_columns;
    std::vector<Row> m_rows;                // in the shown order
    CAbstractAsymKey* m_selected = nullptr; // a row's key
    int m_ownKeys = 0;
    int m_sortColumn = kColumnName;
    bool m_ascending = true;
    // The columns were last sized while the list had no row.
    bool m_sizedWhileEmpty = false;
};

} // namespace krel
