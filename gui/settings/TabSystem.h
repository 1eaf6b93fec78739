/*
 * Declares the System settings page, which edits a CTabSystemModel held by reference; the model
 * must outlive the page.
 */
#pragma once

#include "gui/settings/SettingsPage.h"
#include "gui/settings/TabSystemModel.h"

namespace krel {

// The "System" page (dialog 574).
class CTabSystem : public CSettingsPage {
    Q_OBJECT
public:
    CTabSystem(CTabSystemModel& model, QWidget* parent = nullptr);
    void Refresh() override;

private:
    CTabSystemModel& m_model;
};

} // namespace krel
