#pragma once

#include "foundation/HLSColor.h"
#include "foundation/SettingsCore.h"
#include "gui/settings/SettingsPageModel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace krel {

class CMessageBoxes;
class UiClock;
class UiTimer;

// The "IM clients" page: one row per IM client configurator, ticked when it is on, with the
// selected configurator's own panel below the list. Every second the rows' colours follow the
// configurators' state and each configurator looks at its client again.
class CTabServiceModel : public CSettingsPageModel {
public:
    enum Control : int {
        kCtlClients = 1096,
        // The panels' controls.
        kCtlStartClient = 1201,
        kCtlUseAutoConfigurator = 1202,
        kCtlClientHelp = 1203,
        kCtlListenerBoth = 1211,
        kCtlListenerDirect = 1212,
        kCtlListenerSocks = 1213,
        kCtlDirectListener = 1214,
        kCtlSocksListener = 1215,
        kCtlServer = 1216,
    };
    static constexpr ColorRef kActiveColor = 0x77DD33;
    static constexpr ColorRef kInactiveColor = 0x8888FF;
    static constexpr std::chrono::milliseconds kRefreshPeriod{1000};
    // Where the panels sit in the page, and their size.
    static constexpr int kPanelX = 15;
    static constexpr int kPanelY = 225;
    static constexpr int kPanelWidth = 355;
    static constexpr int kPanelHeight = 135;

    struct Row {
        IMClientState state;
        IMClientChoices choices; // what the tick and the panel say now
    };

    CTabServiceModel(CSettingsCore& core, CMessageBoxes& boxes, UiClock& clock);
    ~CTabServiceModel() override;
    CTabServiceModel(const CTabServiceModel&) = delete;
    CTabServiceModel& operator=(const CTabServiceModel&) = delete;

    int DialogId() const override { return kDialogTabService; }
    std::string Caption() const override { return "IM clients"; }
    // Every configurator takes its panel's choices and its tick, then the listeners follow. A
    // configurator that could not be switched on keeps the sheet open (false).
    bool Apply() override;

    [[nodiscard]] int Count() const { return static_cast<int>(m_rows.size()); }
    [[nodiscard]] const Row& RowAt(int row) const { return m_rows.at(static_cast<size_t>(row)); }
    // The display name, and "(not detected)" for a client that is not on this machine.
    [[nodiscard]] std::string RowText(int row) const;
    [[nodiscard]] ColorRef RowColor(int row) const;
    [[nodiscard]] bool RowGreyed(int row) const { return !RowAt(row).state.installed; }

    [[nodiscard]] int SelectedRow() const { return m_selected; }
    void SelectRow(int row);
    // The panel (dialog id) of a row.
    [[nodiscard]] int PanelDialog(int row) const;
    // The web page that explains the client's set-up.
    [[nodiscard]] std::string HelpAddress(int row) const;

    void SetTicked(int row, bool ticked);
    void SetStartClient(int row, bool on);
    void SetUseAutoConfigurator(int row, bool on);
    void SetListenerChoice(int row, int choice);
    [[nodiscard]] ControlState PanelState(int row, int control) const;

    // The timer's work: each configurator looks at its client, and the rows take the new state
    // (the user's ticks and choices stay).
    void Refresh();
    // Called after every refresh (the Qt page repaints).
    void SetRefreshed(std::function<void()> refreshed) { m_refreshed = std::move(refreshed); }

private:
    void Choose(int row, const std::function<void(IMClientChoices&)>& change);

    CSettingsCore& m_core;
    CMessageBoxes& m_boxes;
    std::vector<Row> m_rows;
    int m_selected = -1;
    std::function<void()> m_refreshed;
    std::unique_ptr<UiTimer> m_timer;
};

} // namespace krel
