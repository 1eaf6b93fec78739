#pragma once

// The program's icon in the desktop's notification area. Its picture tells whether proxied
// connections are open, whether traffic flows in either direction, and whether encryption is
// bypassed; one more icon per file transfer shows that transfer's kind and protection. The
// state machine is plain logic; the icons themselves are drawn by a CTrayShell (the Qt layer's
// system tray icons, a recorder in tests).
//
//   CTray tray;
//   tray.SetWindow(&shell);                   // adds the main icon, "no connection"
//   tray.SetState(kTrayConnectionStarted, bypass);

#include <cstdint>
#include <string>
#include <vector>

namespace krel {

// The notification area as the tray sees it. An icon is addressed by its id (the main icon's
// is kTrayMainIconId, a transfer icon's its transfer id) and shows one icon resource.
class CTrayShell {
public:
    virtual ~CTrayShell() = default;
    // Shows a new icon; false when the area refused it (an icon of that id is already there).
    virtual bool AddIcon(uint32_t id, int iconResource, const std::string& tip) = 0;
    // Changes the picture (and the tip when one is given) of a shown icon; false when no icon
    // of that id is shown.
    virtual bool ModifyIcon(uint32_t id, int iconResource, const std::string* tip) = 0;
    virtual bool DeleteIcon(uint32_t id) = 0;
};

inline constexpr uint32_t kTrayMainIconId = 509;

// Pictures by state (icon resources). States 0 to 6 are the main icon's, 7 to 10 a transfer's.
enum TrayPicture : int {
    kTrayPictureIdle = 0,         // connections open, no traffic (also 5 and any other code)
    kTrayPictureNoConnection = 1, // no connection open
    kTrayPictureBoth = 2,         // traffic in both directions
    kTrayPictureServerToClient = 3,
    kTrayPictureClientToServer = 4,
    kTrayPictureBypass = 6,
    kTrayPictureTransferPlain = 7,
    kTrayPictureTransferPlain2 = 8,
    kTrayPictureEncryptedTransfer = 9,
    kTrayPictureEncryptedTransfer2 = 10,
};

// The icon resource of a state code: only its low 16 bits count.
[[nodiscard]] int TrayIconResource(int32_t stateCode);
// The tool tip of a transfer icon: its kind (high 16 bits: 0 file transfer, 1 P2P, 2 P2P via
// MSN, 3 P2P over UDP) and its protection (low 16 bits: 7, 8 unencrypted; 9, 10 encrypted);
// the application's title for any other code.
[[nodiscard]] std::string TrayTransferTip(int32_t stateCode);
// The main icon's tool tip: the application's title.
[[nodiscard]] std::string TrayMainTip();

class CTray {
public:
    CTray() = default;
    // Removes every icon it shows.
    ~CTray();
    CTray(const CTray&) = delete;
    CTray& operator=(const CTray&) = delete;

    // The notification area to show in; a non-null one gets the main icon in the current state.
    void SetWindow(CTrayShell* shell);

    // A state code of the session connections (foundation/GuiEvents.h TrayState: 0 a
    // connection opened, 1 one closed, 3 and 4 traffic, 5 an idle step, -1 redraw) with the
    // current "Bypass" setting. Open connections are counted; a traffic picture stays for 13
    // further calls and gives way on the 14th.
    void SetState(int stateCode, bool bypass);

    // Shows or hides every icon; shown again, the main icon returns at once and the transfer
    // icons with their next update.
    void SetShown(bool shown);

    // Adds or updates the icon of a file transfer (its state code gives picture and tip).
    void AddTransferIcon(int32_t stateCode, uint32_t id);
    void RemoveTransferIcon(uint32_t id);
    // Removes the main icon and every transfer icon from the area (the list of transfers is
    // kept).
    void RemoveAll();

    // Whether a connection is open (the picture is not "no connection").
    [[nodiscard]] bool IsConnected() const { return m_state != kTrayPictureNoConnection; }

    [[nodiscard]] int State() const { return m_state; }
    // Whether a traffic picture may still be shown (its count has not run out).
    [[nodiscard]] bool ShowsTraffic() const { return m_clientToServer > 0 || m_serverToClient > 0; }
    [[nodiscard]] int ConnectionCount() const { return m_connections; }
    [[nodiscard]] bool IsShown() const { return m_shown; }
    [[nodiscard]] const std::vector<uint32_t>& TransferIds() const { return m_transfers; }

private:
    void Show(int state);
    void StepCounters();

    CTrayShell* m_shell = nullptr;
    std::vector<uint32_t> m_transfers;
    int m_clientToServer = 0; // traffic of code 4, counts down from 15
    int m_serverToClient = 0; // traffic of code 3
    int m_state = kTrayPictureNoConnection;
    int m_connections = 0;
    bool m_shown = true;
};

} // namespace krel
