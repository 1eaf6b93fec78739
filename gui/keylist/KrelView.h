#pragma once

// The key list (the main window's client area, and the views that GUI add-on plug-ins make): a
// report-style list over CKrelViewModel with switchable columns, header sorting, drawn trust and
// usage bars, a context menu and the key commands. Keyring updates from any thread are queued by
// the model and applied here on the GUI thread.
//
//   CKrelView view(keyring, mainWindow);
//   auto columnCommands = view.InitialUpdate(gray, fixed);   // the "Columns" menu items
//   keyring.RefreshViews(&view.Model());
//
// Commands reach the view as a CommandTarget (Model()); the main window routes its menu and
// toolbar commands of the key list there.

#include "gui/keylist/KrelViewModel.h"
#include "gui/shared/QtMessageBoxes.h"

#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace krel {

class CKrelViewItems;

class CKrelView : public QTreeView, private CKrelViewModel::Observer {
    Q_OBJECT
public:
    // ui: what the commands ask of the user; null: the view's own dialogs and boxes.
    explicit CKrelView(CKrelDoc& keyring, QWidget* parent = nullptr, CKrelViewUi* ui = nullptr);
    ~CKrelView() override;

    [[nodiscard]] CKrelViewModel& Model() { return m_model; }
    // The main view's start-up columns; returns the toggle commands for the View menu.
    std::vector<int> InitialUpdate(bool grayPolicyOptions, bool visibilityFixedByPolicy);
    // The selected key, or null.
    [[nodiscard]] const CAbstractAsymKey* SelectedKey() const { return m_model.SelectedKey(); }
    void SelectRow(int row);

    // Hooks of the main window for the view's own dialogs: the modal count, the services the
    // key property dialog offers.
    void SetModalCounter(std::function<void(bool open)> counter) {
        m_modalCounter = std::move(counter);
    }
    void SetServiceNames(std::vector<std::string> names) { m_serviceNames = std::move(names); }

    // Opens the context menu of the selected row at a point of the viewport.
    void ShowContextMenu(const QPoint& at);
    // The context menu of the selected row at the centre of its visible part (the context-menu
    // key); nothing without a selection.
    void ShowSelectionContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class QtUi;
    friend class QtUi;

    void OnRowsChanged() override;
    void OnColumnShown(int column, int position) override;
    void OnColumnHidden(int column, int position) override;
    void OnAutoSizeColumns() override;
    void RestoreSelection();
    void OnSelectionChanged();

    std::unique_ptr<QtUi> m_ownUi;
    CKrelViewModel m_model;
    std::unique_ptr<CKrelViewItems> m_items;
    std::function<void(bool)> m_modalCounter;
    std::vector<std::string> m_serviceNames{"MSN"};
    bool m_resetting = false;
};

// The filter of a key file dialog from a text of the "name|pattern|name|pattern||" form:
// "name;;name" with the patterns in the names as they are.
[[nodiscard]] std::string QtFileFilter(const std::string& filters);

} // namespace krel
