/*
 * Base of the Qt settings pages: the caption becomes the window title, controls are kept by id so
 * states and language texts can reach them, and each user change refreshes the page before the
 * sheet hears of it.
 */
#include "gui/settings/SettingsPage.h"

#include "gui/shared/DialogTexts.h"

namespace krel {

CSettingsPage::CSettingsPage(CSettingsPageModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    // The sheet's tab shows the page's window title.
    setWindowTitle(QString::fromStdString(model.Caption()));
}

QWidget* CSettingsPage::Control(int id) const {
    const auto it = m_controls.find(id);
    return it != m_controls.end() ? it->second : nullptr;
}

void CSettingsPage::ShowState(int id, const ControlState& state) {
    if (QWidget* control = Control(id)) {
        control->setVisible(state.visible);
        control->setEnabled(state.enabled);
    }
}

void CSettingsPage::Translate() {
    DialogControls controls;
    for (const auto& [id, widget] : m_controls)
        controls.emplace_back(id, widget);
    ApplyLanguagePack(*this, m_model.DialogId(), controls);
}

void CSettingsPage::Changed() {
    // Refresh comes first, so the page's states are current when the sheet reacts to changed().
    Refresh();
    emit changed();
}

} // namespace krel
