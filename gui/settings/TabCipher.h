#pragma once

#include "gui/settings/SettingsPage.h"
#include "gui/settings/TabCipherModel.h"

namespace krel {

class CListCheckBox;

// The "Ciphers" page (dialog 587): the two preference lists with their move buttons.
class CTabCipher : public CSettingsPage {
    Q_OBJECT
public:
    CTabCipher(CTabCipherModel& model, QWidget* parent = nullptr);
    void Refresh() override;

    [[nodiscard]] CListCheckBox* List(PreferenceListKind kind) const;

private:
    void Fill(PreferenceListKind kind, int selected);
    void MoveSelected(PreferenceListKind kind, int step);

    CTabCipherModel& m_model;
    CListCheckBox* m_ciphers = nullptr;
    CListCheckBox* m_negotiators = nullptr;
};

} // namespace krel
