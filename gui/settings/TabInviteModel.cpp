/*
 * Holds the MSN Invitations settings as plain ints while the page is open. Flag maps each checkbox
 * id to its field, so IsChecked and SetChecked share one switch. Apply writes every field back and
 * marks the page unmodified.
 */
#include "gui/settings/TabInviteModel.h"

#include "foundation/ConfigManager.h"

#include <algorithm>

namespace krel {

// Flags load as 0 or 1, with BlockInvite inverted into m_permit. The choice is clamped to 0..2 and
// the port to 0..65535, so a stored choice of 9 loads as 2.
CTabInviteModel::CTabInviteModel()
    : m_permit(GetIntSetting(BlockInvite) == 0 ? 1 : 0),
      m_trayIcon(GetIntSetting(ShowXferTrayIcon) != 0 ? 1 : 0),
      m_encrypted(GetIntSetting(KrelFTP) != 0 ? 1 : 0),
      m_ask(std::clamp(GetIntSetting(KrelFTPAsk), 0, 2)),
      m_reverse(GetIntSetting(KrelFTPReverse) != 0 ? 1 : 0),
      m_force(GetIntSetting(KrelFTPForce) != 0 ? 1 : 0), m_host(GetStringSetting(KrelFTPHost)),
      m_port(std::clamp(GetIntSetting(KrelFTPPort), 0, kMaxPort)) {}

int* CTabInviteModel::Flag(int control) {
    switch (control) {
    case kCtlPermitInvitations:
        return &m_permit;
    case kCtlTransferTrayIcon:
        return &m_trayIcon;
    case kCtlEncryptedTransfers:
        return &m_encrypted;
    case kCtlBehindFirewall:
        return &m_reverse;
    case kCtlForce:
        return &m_force;
    default:
        return nullptr;
    }
}

bool CTabInviteModel::IsChecked(int control) const {
    // Flag is non-const only so that it can hand out writable pointers; reading through it here
    // changes nothing.
    const int* flag = const_cast<CTabInviteModel*>(this)->Flag(control);
    return flag != nullptr && *flag != 0;
}

void CTabInviteModel::SetChecked(int control, bool checked) {
    int* flag = Flag(control);
    // Unknown ids and unchanged values return without marking the page modified.
    if (flag == nullptr || (*flag != 0) == checked)
        return;
    *flag = checked ? 1 : 0;
    SetModified();
}

void CTabInviteModel::SetUnencryptedChoice(int index) {
    index = std::clamp(index, 0, 2);
    if (index != m_ask) {
        m_ask = index;
        SetModified();
    }
}

void CTabInviteModel::SetAddress(const std::string& address) {
    if (address != m_host) {
        m_host = address;
        SetModified();
    }
}

bool CTabInviteModel::SetPort(int64_t port) {
    if (port < 0 || port > kMaxPort)
        return false;
    if (port != m_port) {
        m_port = static_cast<int>(port);
        SetModified();
    }
    return true;
}

int CTabInviteModel::PortTo() const {
    // A port of 5000 gives 5010, while 65530 gives 65535 instead of 65540.
    return std::min(m_port + kPortSpan, kMaxPort);
}

ControlState CTabInviteModel::State(int control) const {
    const bool forced = m_force != 0;
    switch (control) {
    case kCtlPermitInvitations:
        return Enabled(true, {BlockInvite});
    case kCtlTransferTrayIcon:
        return Enabled(true, {ShowXferTrayIcon});
    case kCtlEncryptedTransfers:
        return Enabled(true, {KrelFTP});
    case kCtlUnencryptedChoice:
        return Enabled(m_encrypted != 0, {KrelFTPAsk});
    case kCtlBehindFirewall:
        return Enabled(true, {KrelFTPReverse});
    case kCtlForce:
        return Enabled(true, {KrelFTPForce});
    case kCtlAddress:
        return Enabled(forced, {}, {KrelFTPHost});
    case kCtlPort:
    case kCtlPortTo:
        // The port and its range end both depend on the two port settings that Apply writes.
        return Enabled(forced, {KrelFTPPort, MSNp2pUDPPort});
    default:
        return {false, false};
    }
}

bool CTabInviteModel::Apply() {
    SetIntSetting(ShowXferTrayIcon, m_trayIcon);
    // This is inverted back: a ticked permit stores BlockInvite as 0.
    SetIntSetting(BlockInvite, m_permit != 0 ? 0 : 1);
    SetIntSetting(KrelFTPAsk, m_ask);
    SetIntSetting(KrelFTP, m_encrypted);
    SetIntSetting(KrelFTPForce, m_force);
    SetStringSetting(KrelFTPHost, m_host);
    SetIntSetting(KrelFTPPort, m_port);
    SetIntSetting(KrelFTPReverse, m_reverse);
    // The same port also goes to MSNp2pUDPPort.
    SetIntSetting(MSNp2pUDPPort, m_port);
    SetModified(false);
    return true;
}

} // namespace krel
