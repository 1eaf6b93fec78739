/*
 * Keeps one row per IM client configurator, pairing the configurator state read from the settings
 * core with the user's pending choices. Setters edit only the choices and mark the page modified
 * only when a value really changes. A periodic timer re-reads the states without touching the
 * choices, then calls the registered callback. Apply pushes every row's choices to the core,
 * updates the listeners, and resets both state and choices from what the core then reports.
 */
#include "gui/settings/TabServiceModel.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/shared/MessageBoxes.h"
#include "uikit/UiClock.h"

#include <algorithm>

namespace krel {
namespace {

IMClientChoices ChoicesOf(const IMClientState& state) {
    // Copies the four user-editable fields, so a row's choices start as what the configurator
    // currently has.
    return {state.enabled, state.useAutoConfigurator, state.clientStartedByKrel,
            state.listenerChoice};
}

} // namespace

CTabServiceModel::CTabServiceModel(CSettingsCore& core, CMessageBoxes& boxes, UiClock& clock)
    : m_core(core), m_boxes(boxes) {
    for (IMClientState& state : m_core.GetIMClients()) {
        // Choices are taken before the state is moved into the row, because the move leaves the
        // source state unspecified.
        const IMClientChoices choices = ChoicesOf(state);
        m_rows.push_back({std::move(state), choices});
    }
    if (!m_rows.empty())
        m_selected = 0;
    // Refresh runs every kRefreshPeriod through the clock's timer, which is kept in m_timer.
    m_timer = clock.StartTimer(kRefreshPeriod, [this] { Refresh(); });
}

CTabServiceModel::~CTabServiceModel() = default;

std::string CTabServiceModel::RowText(int row) const {
    const IMClientState& state = RowAt(row).state;
    return state.installed ? state.displayName
                           : state.displayName + " " + Text(kTextClientNotDetected);
}

ColorRef CTabServiceModel::RowColor(int row) const {
    return RowAt(row).state.active ? kActiveColor : kInactiveColor;
}

void CTabServiceModel::SelectRow(int row) {
    if (row >= 0 && row < Count())
        m_selected = row;
}

int CTabServiceModel::PanelDialog(int row) const {
    const IMClientState& state = RowAt(row).state;
    switch (state.panel) {
    case IMClientPanelKind::OtherClient:
        return kDialogClientOther;
    case IMClientPanelKind::ListedClient:
        return kDialogClientListed;
    case IMClientPanelKind::Messenger:
        break;
    }
    // Messenger panels pick between two dialogs by section name; any other section gets the
    // general messenger dialog.
    return state.section == "MSN Messenger" ? kDialogClientMSNMessenger : kDialogClientMessenger;
}

std::string CTabServiceModel::HelpAddress(int row) const {
    return Text(kTextClientSupportPage) + RowAt(row).state.section;
}

void CTabServiceModel::Choose(int row, const std::function<void(IMClientChoices&)>& change) {
    if (row < 0 || row >= Count())
        return;
    IMClientChoices& choices = m_rows[static_cast<size_t>(row)].choices;
    const IMClientChoices before = choices;
    // The change runs on the live choices, and comparing them with the copy means a click that
    // leaves all four fields unchanged does not mark the page modified.
    change(choices);
    if (choices.enabled != before.enabled ||
        choices.useAutoConfigurator != before.useAutoConfigurator ||
        choices.clientStartedByKrel != before.clientStartedByKrel ||
        choices.listenerChoice != before.listenerChoice)
        SetModified();
}

void CTabServiceModel::SetTicked(int row, bool ticked) {
    // A client that is not installed cannot be ticked or unticked; an out-of-range row falls
    // through to Choose, which ignores it.
    if (row >= 0 && row < Count() && !RowAt(row).state.installed)
        return;
    Choose(row, [ticked](IMClientChoices& c) { c.enabled = ticked; });
}

void CTabServiceModel::SetStartClient(int row, bool on) {
    Choose(row, [on](IMClientChoices& c) { c.clientStartedByKrel = on; });
}

void CTabServiceModel::SetUseAutoConfigurator(int row, bool on) {
    Choose(row, [on](IMClientChoices& c) { c.useAutoConfigurator = on; });
}

void CTabServiceModel::SetListenerChoice(int row, int choice) {
    // Out-of-range choices are clamped, so -1 stores 0 and 7 stores 2.
    Choose(row, [choice](IMClientChoices& c) { c.listenerChoice = std::clamp(choice, 0, 2); });
}

ControlState CTabServiceModel::PanelState(int row, int control) const {
    if (row < 0 || row >= Count())
        return {false, false};
    const Row& r = RowAt(row);
    // Client-dependent controls are enabled only when the client is both ticked and installed.
    const bool on = r.choices.enabled && r.state.installed;
    const bool other = r.state.panel == IMClientPanelKind::OtherClient;
    switch (control) {
    case kCtlStartClient:
        return {!other, on};
    case kCtlUseAutoConfigurator:
        // The auto-configurator option also needs the rule writer to be present.
        return {!other, on && r.state.ruleWriterPresent};
    case kCtlClientHelp:
        return {!other, true};
    case kCtlListenerBoth:
    case kCtlListenerDirect:
    case kCtlListenerSocks:
        return {other, on};
    case kCtlDirectListener:
    case kCtlSocksListener:
    case kCtlServer:
        return {other, true};
    default:
        return {false, false};
    }
}

void CTabServiceModel::Refresh() {
    // Each configurator checks its client first, so the states read next are current.
    m_core.CheckIMClients();
    std::vector<IMClientState> states = m_core.GetIMClients();
    // Only the state is replaced and the user's choices stay; states beyond the known rows are
    // ignored.
    for (size_t i = 0; i < states.size() && i < m_rows.size(); ++i)
        m_rows[i].state = std::move(states[i]);
    if (m_refreshed)
        m_refreshed();
}

bool CTabServiceModel::Apply() {
    std::string failed;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const Row& row = m_rows[i];
        // A failure is reported only for rows the user wanted on; failed names are joined with ",
        // ", giving for example "A, B".
        if (!m_core.ApplyIMClient(i, row.choices) && row.choices.enabled)
            failed += (failed.empty() ? "" : ", ") + row.state.displayName;
    }
    // Listeners are updated once after all the configurators, whether or not any failed.
    m_core.UpdateListeners();
    // The rows show what the configurators are now (a failed one inactive).
    std::vector<IMClientState> states = m_core.GetIMClients();
    for (size_t i = 0; i < states.size() && i < m_rows.size(); ++i) {
        m_rows[i].state = std::move(states[i]);
        // Choices are reset from the new state, so a configurator that could not be switched on
        // now shows unticked.
        m_rows[i].choices = ChoicesOf(m_rows[i].state);
    }
    if (!failed.empty()) {
        m_boxes.ShowError(FormatText(kTextClientSetupFailed, failed.c_str()), Text(kTextAppTitle));
        // On failure the page stays modified and false is returned after the error box.
        return false;
    }
    SetModified(false);
    return true;
}

} // namespace krel
