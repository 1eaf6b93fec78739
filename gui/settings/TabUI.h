#pragma once

#include "gui/settings/SettingsPage.h"
#include "gui/settings/TabUIModel.h"

#include <functional>
#include <optional>

namespace krel {

// The "Interface" page (dialog 571). A colour button opens the colour chooser.
class CTabUI : public CSettingsPage {
    Q_OBJECT
public:
    // Chooses a colour starting from the current one; nothing when the user cancels.
    using ColorChooser = std::function<std::optional<ColorRef>(ColorRef current, QWidget* parent)>;

    CTabUI(CTabUIModel& model, QWidget* parent = nullptr, ColorChooser chooser = {});
    void Refresh() override;

private:
    void ChooseColor(int id);

    CTabUIModel& m_model;
    ColorChooser m_chooser;
};

} // namespace krel
