#pragma once

#include "gui/settings/SettingsPage.h"
#include "gui/settings/TabServiceModel.h"

#include <vector>

class QStackedWidget;

namespace krel {

class CListCheckBox;

// The "IM clients" page (dialog 592): the configurators' list, and below it the selected
// configurator's panel (dialogs 600 to 606).
class CTabService : public CSettingsPage {
    Q_OBJECT
public:
    CTabService(CTabServiceModel& model, QWidget* parent = nullptr);
    void Refresh() override;

    // The panel of a row (tests).
    [[nodiscard]] QWidget* Panel(int row) const;
    // A control of a row's panel.
    [[nodiscard]] QWidget* PanelControl(int row, int id) const;

private:
    QWidget* MakePanel(int row);
    void FillList();

    CTabServiceModel& m_model;
    CListCheckBox* m_list = nullptr;
    QStackedWidget* m_panels = nullptr;
};

} // namespace krel
