#pragma once

#include "gui/settings/SettingsPageModel.h"

namespace krel {

// The "MSN Invitations" page: invitations of older clients, file transfers and the address and
// ports announced for them.
class CTabInviteModel : public CSettingsPageModel {
public:
    enum Control : int {
        kCtlPermitInvitations = 1053,
        kCtlEncryptedTransfers = 1054,
        kCtlTransferTrayIcon = 1055,
        kCtlUnencryptedChoice = 1056,
        kCtlForce = 1058,
        kCtlAddress = 1059,
        kCtlPort = 1060,
        kCtlPortTo = 1061,
        kCtlBehindFirewall = 1066,
    };
    static constexpr int kMaxPort = 65535;
    // The ports the "to" field covers beyond the first.
    static constexpr int kPortSpan = 10;

    CTabInviteModel();

    int DialogId() const override { return kDialogTabInvite; }
    std::string Caption() const override { return "MSN Invitations"; }
    bool Apply() override;

    [[nodiscard]] bool IsChecked(int control) const;
    void SetChecked(int control, bool checked);
    // "always accept", "ask", "always reject".
    [[nodiscard]] int UnencryptedChoice() const { return m_ask; }
    void SetUnencryptedChoice(int index);
    [[nodiscard]] const std::string& Address() const { return m_host; }
    void SetAddress(const std::string& address);
    [[nodiscard]] int Port() const { return m_port; }
    // A port from 0 to 65535; anything else is refused (false, nothing changed).
    bool SetPort(int64_t port);
    // The last port of the range: the port + 10, never beyond 65535.
    [[nodiscard]] int PortTo() const;

    [[nodiscard]] ControlState State(int control) const;

private:
    int* Flag(int control);

    int m_permit = 0; // "BlockInvite" inverted
    int m_trayIcon = 0;
    int m_encrypted = 0;
    int m_ask = 0;
    int m_reverse = 0;
    int m_force = 0;
    std::string m_host;
    int m_port = 0;
};

} // namespace krel
