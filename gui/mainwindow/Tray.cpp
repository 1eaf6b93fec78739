/*
 * Turns the proxy's state codes into the main tray icon's picture and keeps one icon per file
 * transfer, all drawn through a CTrayShell that may be absent. SetState counts open connections
 * and keeps a traffic counter per direction that every call steps down, so a traffic picture fades
 * back to idle. Show records the picture and pushes it to the shell, adding the icon when it is
 * not there. State is tracked even without a shell or while hidden, so SetWindow and SetShown can
 * draw the current picture later.
 */
#include "gui/mainwindow/Tray.h"

#include "foundation/GuiEvents.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <algorithm>

namespace krel {

namespace {

// A traffic picture is kept while its counter is above 1; a traffic code sets it to 15.
constexpr int kTrafficCount = 15;

} // namespace

int TrayIconResource(int32_t stateCode) {
    // Only the low 16 bits select the picture, so a transfer code with its kind in the high bits
    // maps like the bare picture; any unlisted code gets the fallback resource.
    switch (stateCode & 0xFFFF) {
    case kTrayPictureNoConnection:
        return 501;
    case kTrayPictureBoth:
        return 503;
    case kTrayPictureServerToClient:
        return 507;
    case kTrayPictureClientToServer:
        return 505;
    case kTrayPictureBypass:
        return 511;
    case kTrayPictureTransferPlain:
        return 515;
    case kTrayPictureTransferPlain2:
        return 516;
    case kTrayPictureEncryptedTransfer:
        return 513;
    case kTrayPictureEncryptedTransfer2:
        return 514;
    default:
        return 509;
    }
}

std::string TrayTransferTip(int32_t stateCode) {
    const int picture = stateCode & 0xFFFF;
    // For example 0x00030009 gives picture 9 (encrypted) and kind 3, so the tip is the encrypted
    // P2P text with " (UDP)" appended.
    const int kind = (stateCode >> 16) & 0xFFFF;
    const bool plain =
        picture == kTrayPictureTransferPlain || picture == kTrayPictureTransferPlain2;
    const bool encrypted =
        picture == kTrayPictureEncryptedTransfer || picture == kTrayPictureEncryptedTransfer2;
    if (!plain && !encrypted)
        return Text(kTextAppTitle);
    switch (kind) {
    case 0:
        return Text(plain ? kTextTransferTip : kTextEncryptedTransferTip);
    case 1:
        return Text(plain ? kTextP2PTransferTip : kTextEncryptedP2PTransferTip);
    case 2:
        return Text(plain ? kTextP2PViaMSNTip : kTextEncryptedP2PViaMSNTip);
    case 3:
        return Text(plain ? kTextP2PTransferTip : kTextEncryptedP2PTransferTip) + " (UDP)";
    default:
        return Text(kTextAppTitle);
    }
}

std::string TrayMainTip() {
    return Text(kTextAppTitle);
}

CTray::~CTray() {
    RemoveAll();
}

void CTray::SetWindow(CTrayShell* shell) {
    m_shell = shell;
    if (m_shell != nullptr && m_shown)
        (void)m_shell->AddIcon(kTrayMainIconId, TrayIconResource(m_state), TrayMainTip());
}

void CTray::SetState(int s, bool bypass) {
    if (s == kTrayConnectionEnded) {
        if (m_connections > 1) {
            // Others remain open: the picture of open connections, or the bypass picture
            // while encryption is bypassed.
            --m_connections;
            s = bypass ? kTrayPictureBypass : kTrayPictureIdle;
        } else {
            // When the last connection closes, the count is reset and the ended code itself is
            // then shown as the picture.
            m_connections = 0;
        }
        // Both traffic counters are cleared on every close, so no traffic picture outlives it.
        m_clientToServer = m_serverToClient = 0;
        Show(s);
        StepCounters();
        return;
    }
    if (s == kTrayConnectionStarted)
        ++m_connections;
    // With bypass on, every code but a close shows the bypass picture and clears traffic; an
    // opening has still been counted above.
    if (bypass) {
        m_clientToServer = m_serverToClient = 0;
        Show(kTrayPictureBypass);
        StepCounters();
        return;
    }
    if (s == kTrayRefresh) {
        Show(m_state);
        StepCounters();
        return;
    }
    if (s == kTrayConnectionStarted || s == kTrayPictureBypass) {
        m_clientToServer = m_serverToClient = 0;
        Show(s);
        StepCounters();
        return;
    }
    // A traffic code sets its direction's counter to 15; other codes, such as the idle step, only
    // age the counters. After one client-to-server code the counter reads 15 below, the picture
    // shows, and StepCounters leaves 14; later calls keep the picture while it is above 1, so the
    // 14th call after shows idle.
    if (s == kTrayClientToServer)
        m_clientToServer = kTrafficCount;
    else if (s == kTrayServerToClient)
        m_serverToClient = kTrafficCount;
    int traffic = kTrayIdle;
    if (m_clientToServer > 1 && m_serverToClient > 1)
        traffic = kTrayPictureBoth;
    else if (m_serverToClient > 1)
        traffic = kTrayPictureServerToClient;
    else if (m_clientToServer > 1)
        traffic = kTrayPictureClientToServer;
    // Nothing is pushed when the picture is already shown, and traffic never replaces the
    // no-connection picture.
    if (m_state != traffic && m_state != kTrayPictureNoConnection)
        Show(traffic);
    StepCounters();
}

void CTray::Show(int state) {
    m_state = state;
    if (m_shell == nullptr || !m_shown)
        return;
    // ModifyIcon fails when the icon is absent, for example after hiding, so the icon is then
    // added with its tip.
    if (!m_shell->ModifyIcon(kTrayMainIconId, TrayIconResource(state), nullptr))
        (void)m_shell->AddIcon(kTrayMainIconId, TrayIconResource(state), TrayMainTip());
}

void CTray::StepCounters() {
    if (m_clientToServer > 0)
        --m_clientToServer;
    if (m_serverToClient > 0)
        --m_serverToClient;
}

void CTray::SetShown(bool shown) {
    if (shown == m_shown)
        return;
    m_shown = shown;
    // Showing again redraws the current picture through the refresh code, which also steps the
    // traffic counters; hiding deletes the icons but keeps the transfer list.
    if (shown)
        SetState(kTrayRefresh, false);
    else if (m_shell != nullptr) {
        (void)m_shell->DeleteIcon(kTrayMainIconId);
        for (const uint32_t id : m_transfers)
            (void)m_shell->DeleteIcon(id);
    }
}

void CTray::AddTransferIcon(int32_t stateCode, uint32_t id) {
    // Each id is listed once, however often its transfer is updated.
    if (std::find(m_transfers.begin(), m_transfers.end(), id) == m_transfers.end())
        m_transfers.push_back(id);
    // While the tray is hidden the transfer is only remembered: it shows with its next update
    // once the tray is shown again.
    if (m_shell == nullptr || !m_shown)
        return;
    const std::string tip = TrayTransferTip(stateCode);
    if (!m_shell->ModifyIcon(id, TrayIconResource(stateCode), &tip))
        (void)m_shell->AddIcon(id, TrayIconResource(stateCode), tip);
}

void CTray::RemoveTransferIcon(uint32_t id) {
    m_transfers.erase(std::remove(m_transfers.begin(), m_transfers.end(), id), m_transfers.end());
    if (m_shell != nullptr)
        (void)m_shell->DeleteIcon(id);
}

void CTray::RemoveAll() {
    if (m_shell == nullptr)
        return;
    (void)m_shell->DeleteIcon(kTrayMainIconId);
    for (const uint32_t id : m_transfers)
        (void)m_shell->DeleteIcon(id);
}

} // namespace krel
