#pragma once

#include "gui/settings/SettingsPage.h"
#include "gui/settings/TabInviteModel.h"

namespace krel {

// The "MSN Invitations" page (dialog 582).
class CTabInvite : public CSettingsPage {
    Q_OBJECT
public:
    CTabInvite(CTabInviteModel& model, QWidget* parent = nullptr);
    void Refresh() override;

private:
    CTabInviteModel& m_model;
};

} // namespace krel
