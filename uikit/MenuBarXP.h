#pragma once

#include "uikit/CommandTable.h"
#include "uikit/MenuXP.h"
#include "uikit/ToolBarLook.h"

#include <QMenuBar>
#include <memory>

class QStyleOptionMenuItem;

namespace krel {

// The main window's menu bar: one flat button per top-level entry of a CMenuXP (its caption and
// icon), opening that entry's sub-menu below it. Left and Right step to the neighbouring menu
// (wrapping at the ends), a hover over another item switches to it, Escape closes.
class CMenuBarXP : public QMenuBar {
    Q_OBJECT
public:
    explicit CMenuBarXP(QWidget* parent = nullptr);
    ~CMenuBarXP() override;

    // Takes the menu; the previous one is deleted.
    void SetMenu(std::unique_ptr<CMenuXP> menu);
    [[nodiscard]] CMenuXP* Menu() const { return m_menu.get(); }
    // Finds the first top-level item whose mnemonic matches (upper-case comparison) and opens
    // it once control returns to the event loop. False when none matches.
    bool OpenMenuByMnemonic(QChar character);
    // Opens the top-level item at index, wrapped into range (below 0: the last; past the last:
    // the first).
    void OpenItem(int index);
    // The target gets the commands, and is asked for their states before a menu opens.
    void SetCommandTarget(CommandTarget* target);

    // Runs a command as if it had been chosen from one of the bar's menus.
    void RunCommand(int id);
    // The top-level items as the chevron sees them (id = item index + 1).
    [[nodiscard]] std::vector<ChevronButton> ChevronButtons() const;
    // A copy of the sub-menu of the top-level item at index, or null.
    [[nodiscard]] std::unique_ptr<CMenuXPModel> CopyOfSubMenu(int index) const;

    [[nodiscard]] ToolBarColors& Colors() { return m_colors; }
    [[nodiscard]] QSize ItemSize(const QStyleOptionMenuItem& option) const;

signals:
    void commandTriggered(int id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<CMenuXP> m_menu;
    CommandTarget* m_target = nullptr;
    ToolBarColors m_colors;
};

} // namespace krel
