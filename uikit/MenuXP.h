#pragma once

#include "uikit/CommandTable.h"
#include "uikit/MenuXPModel.h"

#include <QMenu>
#include <functional>
#include <memory>
#include <optional>

class QStyleOptionMenuItem;

namespace krel {

// A popup menu of the toolkit: a QMenu that shows a CMenuXPModel in the flat look (icon
// column, framed selection, gradient side bar with its caption written upwards, bold default
// entry) and keeps its QActions in step with the model.
//
// Typical use:
//   auto menu = std::make_unique<CMenuXP>();
//   menu->LoadMenu(100, 540);                      // from the resource registry
//   menu->SetCommandTarget(&frame);                // states before showing, commands after
//   menu->exec(QCursor::pos());
// or, built in code:
//   menu->AddSideBar(std::make_unique<CMenuXPSideBar>(20, " Krel Lite-MSN "));
//   menu->AppendItem(std::make_unique<CMenuXPText>(544, "Open"));
//
// Sub-menus are CMenuXP children made from the model's popups; they go with their parent.
class CMenuXP : public QMenu {
    Q_OBJECT
public:
    explicit CMenuXP(QWidget* parent = nullptr);
    explicit CMenuXP(std::unique_ptr<CMenuXPModel> model, QWidget* parent = nullptr);
    ~CMenuXP() override;

    // See the free LoadMenu of MenuXPModel.h; the system colours come from the palette.
    bool LoadMenu(int menuId, int toolbar1 = 0, int toolbar2 = 0,
                  ResourceModule module = kProgramModule,
                  std::optional<ColorRef> mask = std::nullopt,
                  const CCommandTable* commands = nullptr);
    void AppendItem(std::unique_ptr<CMenuXPItem> item, const Accelerator* accelerator = nullptr);
    void AppendSeparator();
    void InsertSubMenu(int position, std::unique_ptr<CMenuXPModel> subMenu,
                       std::unique_ptr<CMenuXPItem> item);
    void AddSideBar(std::unique_ptr<CMenuXPSideBar> sideBar);
    bool RemoveItem(const CMenuXPItem* item);
    bool RemoveCommand(int id);
    void SetDefaultItem(int id);
    // Restores the default colours (from the palette).
    void RestoreDefaultLook();

    // The model; after changing it directly call Rebuild.
    [[nodiscard]] CMenuXPModel& Model() { return *m_model; }
    [[nodiscard]] const CMenuXPModel& Model() const { return *m_model; }
    void Rebuild();

    // Asks the target for the state of every command of the tree and shows it.
    void UpdateCmdUI(CommandTarget& target);
    // With a target, the menu refreshes the states each time it is about to show and hands it
    // every chosen command. The target must outlive the menu or be reset first.
    void SetCommandTarget(CommandTarget* target);
    // Where status-bar prompts of entries come from (default: the command's text up to its
    // first line feed).
    void SetPromptLookup(std::function<std::string(int id)> lookup);

    // The sub-menu of the entry at this index of the model, or null.
    [[nodiscard]] CMenuXP* SubMenuAt(int entryIndex) const;
    // The QAction showing an entry of this menu (not of sub-menus), or null.
    [[nodiscard]] QAction* ActionAt(int entryIndex) const;
    // The QAction of a command anywhere in the tree, or null.
    [[nodiscard]] QAction* ActionForCommand(int id) const;

    // The command id of an action made by any CMenuXP (0 for separators, popups and foreign
    // actions).
    [[nodiscard]] static int CommandOf(const QAction* action);

    // Size of an entry (used by the style).
    [[nodiscard]] QSize EntrySize(const QStyleOptionMenuItem& option) const;

signals:
    // A command entry was chosen (in this menu or a sub-menu).
    void commandTriggered(int id);
    // An entry was highlighted: the status bar shows its prompt.
    void commandHighlighted(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CMenuXP(CMenuXPModel* borrowed, CMenuXP* parentMenu);
    void Init();
    void SyncStates();
    [[nodiscard]] const CMenuXPModel::Entry* EntryOf(const QAction* action) const;
    void PaintEntry(QPainter& p, const CMenuXPModel::Entry& entry, const QAction* action,
                    const QRect& rect) const;
    void PaintSideBar(QPainter& p, const CMenuXPSideBar& bar) const;
    [[nodiscard]] int SideBarWidth() const;

    std::unique_ptr<CMenuXPModel> m_owned;
    CMenuXPModel* m_model;
    std::vector<CMenuXP*> m_subMenus;
    CommandTarget* m_target = nullptr;
    std::function<std::string(int)> m_promptLookup;
    bool m_isRoot = true;
};

} // namespace krel
