#pragma once

#include "gui/settings/SettingsPage.h"
#include "gui/settings/TabSoundModel.h"

#include <functional>

namespace krel {

// The "Sounds" page (dialog 581).
class CTabSound : public CSettingsPage {
    Q_OBJECT
public:
    // Asks for a WAV file starting from a path; empty when the user cancels.
    using FileChooser = std::function<std::string(const std::string& current, QWidget* parent)>;

    CTabSound(CTabSoundModel& model, QWidget* parent = nullptr, FileChooser chooser = {});
    void Refresh() override;

private:
    void FillFiles();

    CTabSoundModel& m_model;
    FileChooser m_chooser;
};

} // namespace krel
