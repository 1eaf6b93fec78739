/*
 * Holds the System page's edited values between reading and writing the settings. Each check box
 * maps through kRows to one integer setting, possibly inverted. Its raw value is kept in m_values
 * at that row's place. The user-switch behaviour is kept apart, as an index from 0 to 2. The
 * setters mark the page modified only on a real change, and Apply writes everything back, first
 * calling the rebind and tray hooks for changed, unlocked settings.
 */
#include "gui/settings/TabSystemModel.h"

#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/shared/MessageBoxes.h"

#include <algorithm>

namespace krel {
namespace {

// The rows in the page's order; each value is kept at its row's place.
constexpr CTabSystemModel::Row kRows[] = {
    {CTabSystemModel::kCtlBypass, Bypass, false},
    {CTabSystemModel::kCtlCheckForUpdate, CheckForUpdate, false},
    {CTabSystemModel::kCtlDebug, Debug, false},
    {CTabSystemModel::kCtlLaunch, Launch, false},
    {CTabSystemModel::kCtlLoginAtStartup, LoginAtStartup, false},
    {CTabSystemModel::kCtlMinimized, Minimized, false},
    {CTabSystemModel::kCtlWizardAtStartup, WizardAtStartup, false},
    {CTabSystemModel::kCtlAllowRemote, BindToAllInterfaces, false},
    {CTabSystemModel::kCtlHideTrayIcon, ShowTrayIcon, true},
    {CTabSystemModel::kCtlBlockUnencrypted, DiscardUnencryptedMessages, false},
};

// Returns the index of setting in kRows, which is also its index in m_values; a setting not in
// kRows gives 0.
size_t PlaceOf(int setting) {
    for (size_t i = 0; i < std::size(kRows); ++i)
        if (kRows[i].setting == setting)
            return i;
    return 0;
}

} // namespace

CTabSystemModel::CTabSystemModel(CMessageBoxes& boxes, Options options)
    : m_boxes(boxes), m_options(std::move(options)) {
    // Empty hooks fall back to the core's rebind command and the glue's tray message, so Apply can
    // call both without checking them.
    if (!m_options.rebindListeners)
        m_options.rebindListeners = [](bool allowRemote) {
            if (CCoreCommands* core = GetCoreCommands())
                core->RebindListeners(allowRemote);
        };
    if (!m_options.showTrayIcon)
        m_options.showTrayIcon = [](bool show) { PostShowTrayIcon(show); };
    for (size_t i = 0; i < std::size(kRows); ++i)
        m_values[i] = GetIntSetting(kRows[i].setting);
    // Clamped to the three combo entries, so a stored 5 reads as 2 and a stored -1 as 0.
    m_behaviorOnFUS = std::clamp(GetIntSetting(BehaviorOnFUS), 0, 2);
}

const CTabSystemModel::Row* CTabSystemModel::FindRow(int control) {
    for (const auto& row : kRows)
        if (row.control == control)
            return &row;
    return nullptr;
}

int32_t& CTabSystemModel::Value(int setting) {
    return m_values[PlaceOf(setting)];
}

int32_t CTabSystemModel::Value(int setting) const {
    return m_values[PlaceOf(setting)];
}

bool CTabSystemModel::IsChecked(int control) const {
    const Row* row = FindRow(control);
    if (row == nullptr)
        return false;
    // inverted flips the meaning: the hide-tray-icon box is ticked when ShowTrayIcon is 0. Any
    // nonzero raw value counts as set, so a stored 2 ticks its box.
    return (Value(row->setting) != 0) != row->inverted;
}

bool CTabSystemModel::SetChecked(int control, bool checked) {
    const Row* row = FindRow(control);
    if (row == nullptr)
        return false;
    if (control == kCtlBypass && checked && m_options.showsSessions && m_options.showsSessions()) {
        m_boxes.ShowWarning(Text(kTextBypassRefused), Text(kTextBypassCaption));
        return false;
    }
    // An unchanged state returns before writing, so a raw 2 stays 2 and nothing is marked
    // modified. Only a real change stores 1 or 0.
    if (IsChecked(control) == checked)
        return true;
    Value(row->setting) = (checked != row->inverted) ? 1 : 0;
    SetModified();
    return true;
}

void CTabSystemModel::SetBehaviorOnFUSIndex(int index) {
    index = std::clamp(index, 0, 2);
    if (index == m_behaviorOnFUS)
        return;
    m_behaviorOnFUS = index;
    SetModified();
}

ControlState CTabSystemModel::State(int control) const {
    switch (control) {
    case kCtlConfigureClient:
    case kCtlDebug:
        return {false, false};
    case kCtlAllowRemote:
        // Both parts follow m_showRemote. The second is also false when the policy greys
        // BindToAllInterfaces.
        return {m_showRemote, m_showRemote && !PolicyGreys({BindToAllInterfaces})};
    case kCtlBehaviorOnFUS:
        return Enabled(true, {BehaviorOnFUS});
    default:
        break;
    }
    const Row* row = FindRow(control);
    return row != nullptr ? Enabled(true, {row->setting}) : ControlState{false, false};
}

bool CTabSystemModel::Apply() {
    const int32_t allowRemote = Value(BindToAllInterfaces);
    // The hooks run before the settings are written. Afterwards, GetIntSetting would return the
    // new value and no change would be detected. A locked setting never triggers its hook.
    if ((allowRemote != 0) != (GetIntSetting(BindToAllInterfaces) != 0) &&
        IsIntSettingLocked(BindToAllInterfaces) == 0)
        m_options.rebindListeners(allowRemote != 0);
    const int32_t showTray = Value(ShowTrayIcon);
    if ((showTray != 0) != (GetIntSetting(ShowTrayIcon) != 0) &&
        IsIntSettingLocked(ShowTrayIcon) == 0)
        m_options.showTrayIcon(showTray != 0);
    // A value the policy fixes is not written (the settings manager keeps the policy's).
    SetIntSetting(BehaviorOnFUS, m_behaviorOnFUS);
    for (const int setting :
         {Launch, Bypass, Debug, Minimized, WizardAtStartup, LoginAtStartup, CheckForUpdate,
          BindToAllInterfaces, DiscardUnencryptedMessages, ShowTrayIcon})
        SetIntSetting(setting, Value(setting));
    SetModified(false);
    return true;
}

} // namespace krel
