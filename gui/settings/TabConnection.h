/*
 * Declares the Connection page widget over a CTabConnectionModel, and remembers which proxy type's
 * values its edits currently show.
 */
#pragma once

#include "gui/settings/SettingsPage.h"
#include "gui/settings/TabConnectionModel.h"

namespace krel {

// The "Connection" page (dialog 572).
class CTabConnection : public CSettingsPage {
    Q_OBJECT
public:
    CTabConnection(CTabConnectionModel& model, QWidget* parent = nullptr);
    ~CTabConnection() override;
    void Refresh() override;

private:
    CTabConnectionModel& m_model;
    int m_shownType = -1;
};

} // namespace krel
