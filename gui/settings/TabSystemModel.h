#pragma once

#include "gui/settings/SettingsPageModel.h"

#include <array>
#include <functional>

namespace krel {

class CMessageBoxes;

// The "System" page: start-up, bypass, updates, tray icon, remote connections and what happens
// when the desktop session changes.
class CTabSystemModel : public CSettingsPageModel {
public:
    enum Control : int {
        kCtlDebug = 1003,
        kCtlLaunch = 1025,
        kCtlConfigureClient = 1026, // always hidden
        kCtlBypass = 1027,
        kCtlHideTrayIcon = 1028,
        kCtlWizardAtStartup = 1029,
        kCtlMinimized = 1052,
        kCtlCheckForUpdate = 1065,
        kCtlLoginAtStartup = 1068,
        kCtlAllowRemote = 1094,
        kCtlBehaviorOnFUS = 1126,
        kCtlBlockUnencrypted = 1128,
    };
    // The check boxes in the page's order.
    static constexpr std::array<int, 10> kCheckBoxes = {
        kCtlBypass,         kCtlCheckForUpdate,  kCtlDebug,           kCtlLaunch,
        kCtlLoginAtStartup, kCtlMinimized,       kCtlWizardAtStartup, kCtlAllowRemote,
        kCtlHideTrayIcon,   kCtlBlockUnencrypted};

    struct Options {
        // Whether the connections window shows a conversation.
        std::function<bool()> showsSessions;
        // The listeners bind again (the core's command by default).
        std::function<void(bool allowRemote)> rebindListeners;
        // The tray icon is shown or hidden (the glue's message by default).
        std::function<void(bool show)> showTrayIcon;
    };

    // Reads the settings.
    CTabSystemModel(CMessageBoxes& boxes, Options options);

    int DialogId() const override { return kDialogTabSystem; }
    std::string Caption() const override { return "System"; }
    bool Apply() override;

    // Whether "Allow remote connections" is shown (the main program hides it).
    void SetShowRemoteOption(bool show) { m_showRemote = show; }

    [[nodiscard]] bool IsChecked(int control) const;
    // Ticks or unticks a box; false when refused (bypass while a conversation is shown: the box
    // stays unticked and the user is told why).
    bool SetChecked(int control, bool checked);
    // "Do nothing", "Close connections and disable Krel", "Unload my key pair".
    [[nodiscard]] int BehaviorOnFUSIndex() const { return m_behaviorOnFUS; }
    void SetBehaviorOnFUSIndex(int index);
    [[nodiscard]] ControlState State(int control) const;

    // One check box and its setting.
    struct Row {
        int control;
        int setting;
        bool inverted;
    };

private:
    [[nodiscard]] static const Row* FindRow(int control);
    int32_t& Value(int setting);
    [[nodiscard]] int32_t Value(int setting) const;

    CMessageBoxes& m_boxes;
    Options m_options;
    bool m_showRemote = true;
    int m_behaviorOnFUS = 0;
    // The edited values by the settings of the rows (raw: "Minimized" 2 stays 2 until touched).
    std::array<int32_t, 10> m_values{};
};

} // namespace krel
