#pragma once

#include "gui/settings/SettingsSheetModel.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class QTabWidget;

namespace krel {

class CQtMessageBoxes;
class CQtSoundPlayer;
class CSettingsPage;

// The settings sheet: a dialog titled by the application's title with one tab per page, and
// OK, Cancel and Apply. OK and Apply write the modified pages; a page that refuses keeps the
// sheet open on that page. Cancel writes nothing. The GUI add-on plug-ins' pages follow the
// program's; the sheet owns them and deletes them with itself.
class CSettingsSheet : public QDialog {
    Q_OBJECT
public:
    // Without boxes or a player in the options the sheet uses Qt's own.
    CSettingsSheet(CSettingsSheetModel::Options options, QWidget* parent = nullptr);
    ~CSettingsSheet() override;

    [[nodiscard]] CSettingsSheetModel& Model() { return *m_model; }
    [[nodiscard]] QTabWidget& Tabs() const { return *m_tabs; }
    // A program's page (null for a plug-in's page).
    [[nodiscard]] CSettingsPage* Page(int index) const;
    [[nodiscard]] QPushButton* ApplyButton() const { return m_apply; }
    void ShowPage(int index);

    void accept() override;

private:
    bool ApplyPages();
    void UpdateButtons();
    CSettingsSheetModel::Options WithDefaults(CSettingsSheetModel::Options options);

    // Before the model, which uses them.
    std::unique_ptr<CQtMessageBoxes> m_ownBoxes;
    std::unique_ptr<CQtSoundPlayer> m_ownPlayer;
    std::unique_ptr<CSettingsSheetModel> m_model;
    QTabWidget* m_tabs = nullptr;
    QPushButton* m_apply = nullptr;
    std::vector<CSettingsPage*> m_pages;
    int m_shown = 0;
};

// Runs the sheet modally on a page; true when it ended with OK.
bool RunSettingsSheet(QWidget* parent, int firstPage, CSettingsSheetModel::Options options);

} // namespace krel
