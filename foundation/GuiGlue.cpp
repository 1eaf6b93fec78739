/*
 * Implements the core's side of the glue. Each Post helper builds a fresh payload and hands it to
 * PostToGui, which wraps it in an envelope for the dispatcher, or drops and frees it when there is
 * no dispatcher or shut-down has begun. The tray picture lives in two atomics: g_trayWatched gates
 * every tray post, and g_trayTraffic holds the two direction bits plus kTrayWatching.
 * NoteTrayTraffic sets bits, TakeTrayTraffic clears them but keeps the watch flag, and
 * EndTrayTrafficWatch clears the flag only when nothing was noted since the last take. The
 * protocol mode and the command pointer are process-wide atomics behind small accessors.
 */
#include "foundation/GuiGlue.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <atomic>

namespace krel {

namespace {
// Starts at 1. RecordClientProtocolMode only raises it, and ResetClientProtocolMode puts 1 back.
std::atomic<int> g_clientProtocolMode{1};
std::atomic<CCoreCommands*> g_coreCommands{nullptr};

// The tray's notes: the two direction bits, and kTrayWatching while the window's timer collects
// them (no post needed).
constexpr unsigned kTrayWatching = 4;
std::atomic<bool> g_trayWatched{false};
// Bits 1 and 2 are the directions (kTrayTraffic* in the header) and bit 4 is kTrayWatching. For
// example, 5 means watching, with client-to-server traffic noted since the last take.
std::atomic<unsigned> g_trayTraffic{0};
} // namespace

bool PostToGui(GuiMessage message, uint64_t wParam, std::unique_ptr<GuiPayload> payload) {
    CGuiDispatcher* dispatcher = GetGuiDispatcher();
    // Checking shut-down here means events raised while the program closes never reach the
    // dispatcher at all.
    if (dispatcher == nullptr || IsShuttingDown())
        return false; // the payload goes with this call
    GuiEnvelope envelope;
    envelope.message = message;
    envelope.wParam = wParam;
    envelope.payload = std::move(payload);
    return dispatcher->Post(std::move(envelope));
}

// Unlike a post, the argument is not owned here and stays the caller's. Only a missing dispatcher
// or shut-down gives nullopt at this level.
std::optional<intptr_t> SendToGui(GuiMessage message, uint64_t wParam, GuiPayload* argument) {
    CGuiDispatcher* dispatcher = GetGuiDispatcher();
    if (dispatcher == nullptr || IsShuttingDown())
        return std::nullopt;
    return dispatcher->Send(message, wParam, argument);
}

void PostStatusText(const std::string& text) {
    (void)PostToGui(GuiMessage::StatusText, 0, std::make_unique<TextEvent>(text));
}

void PostTrayIconState(int state) {
    // Without a watching window the state is dropped before any payload is allocated.
    if (!g_trayWatched.load(std::memory_order_relaxed))
        return;
    (void)PostToGui(GuiMessage::TrayState, 0, std::make_unique<TrayStateEvent>(state));
}

void SetTrayWatched(bool watched) {
    // Clearing the notes before setting the flag lets a newly watching window start with no watch
    // flag, so the first note after it posts once.
    g_trayTraffic.store(0);
    g_trayWatched.store(watched);
}

bool IsTrayWatched() {
    return g_trayWatched.load(std::memory_order_relaxed);
}

void NoteTrayTraffic(int state) {
    if (!g_trayWatched.load(std::memory_order_relaxed))
        return;
    // Any state other than kTrayClientToServer is counted as server-to-client.
    const unsigned bit =
        state == kTrayClientToServer ? kTrayTrafficClientToServer : kTrayTrafficServerToClient;
    // The common case while traffic flows: already noted and watched, nothing to write.
    if ((g_trayTraffic.load(std::memory_order_relaxed) & (bit | kTrayWatching)) ==
        (bit | kTrayWatching))
        return;
    // The fetch_or marks the direction and claims the watch flag in one step, so among concurrent
    // noters only the one that found no flag posts. Trace: 0, then a client-to-server note gives
    // before 0 and value 5, and it posts; a server-to-client note then sees before 5 and value 7,
    // and it returns.
    const unsigned before = g_trayTraffic.fetch_or(bit | kTrayWatching);
    if ((before & kTrayWatching) != 0)
        return; // the window's timer collects it
    // On a dropped post only the watch flag is removed; the direction bit stays until the next
    // take.
    if (!PostToGui(GuiMessage::TrayState, 0, std::make_unique<TrayStateEvent>(state)))
        g_trayTraffic.fetch_and(~kTrayWatching); // nobody took it: the next note tries again
}

unsigned TakeTrayTraffic() {
    // Leaves only the watch flag and returns the direction bits held before. For example, 7
    // returns 3 and leaves 4.
    return g_trayTraffic.fetch_and(kTrayWatching) &
           (kTrayTrafficClientToServer | kTrayTrafficServerToClient);
}

bool EndTrayTrafficWatch() {
    unsigned expected = kTrayWatching;
    // This succeeds only when the value is exactly the watch flag, meaning no direction was noted
    // since the last take; the value then becomes 0, so the next note posts. With 6 it fails,
    // expected becomes 6, and false is returned.
    if (g_trayTraffic.compare_exchange_strong(expected, 0))
        return true;
    // Traffic came since the last take (or nobody was watching): the timer goes on, or, with
    // no watch flag, there was nothing to end.
    return (expected & kTrayWatching) == 0;
}

void PostShowTrayIcon(bool show) {
    (void)PostToGui(GuiMessage::ShowTrayIcon, 0, std::make_unique<ShowTrayIconEvent>(show));
}

// The kind travels twice, as wParam and inside the Notice.
void PostNotification(int kind, const std::string& text, uint64_t sessionId) {
    (void)PostToGui(GuiMessage::Notification, static_cast<uint64_t>(kind),
                    std::make_unique<Notice>(kind, text, sessionId));
}

void PostAlert(const std::string& text, const std::string& caption, AlertEvent::Icon icon) {
    (void)PostToGui(GuiMessage::Alert, 0, std::make_unique<AlertEvent>(text, caption, icon));
}

void PostSessionUpdate(SessionSnapshot snapshot) {
    // The id is read before the snapshot is moved into its payload, because it also goes out as
    // wParam.
    const uint64_t id = snapshot.sessionId;
    (void)PostToGui(GuiMessage::SessionUpdated, id,
                    std::make_unique<SessionSnapshot>(std::move(snapshot)));
}

void PostSessionRemoved(uint64_t sessionId) {
    (void)PostToGui(GuiMessage::SessionRemoved, sessionId,
                    std::make_unique<SessionRemovedEvent>(sessionId));
}

// The HTTP status is also passed as wParam.
void PostUpdateCheckResult(int httpStatus, std::string body) {
    (void)PostToGui(GuiMessage::UpdateCheckResult, static_cast<uint64_t>(httpStatus),
                    std::make_unique<UpdateCheckResultEvent>(httpStatus, std::move(body)));
}

void PostOpenKeyFile(std::string path) {
    (void)PostToGui(GuiMessage::OpenKeyFile, 0, std::make_unique<TextEvent>(std::move(path)));
}

void LogConnectionReceived(const std::string& peer, const std::string& port,
                           const std::string& service) {
    PostStatusText(
        FormatText(kTextConnectionReceived, peer.c_str(), port.c_str(), service.c_str()));
}

void LogConnected(const std::string& address, const std::string& via, const std::string& service) {
    PostStatusText(FormatText(kTextConnected, address.c_str(), via.c_str(), service.c_str()));
}

void LogConnectionFailed(const std::string& address, const std::string& via,
                         const std::string& service) {
    PostStatusText(FormatText(kTextConnectFailed, address.c_str(), via.c_str(), service.c_str()));
}

void RecordClientProtocolMode(int mode) {
    int current = g_clientProtocolMode.load();
    // On failure, compare_exchange_weak reloads current, so the loop ends once the stored value is
    // at least mode. Stored 2 and record 3 gives 3; a later record 2 does not enter the loop.
    while (mode > current && !g_clientProtocolMode.compare_exchange_weak(current, mode)) {
    }
}

int GetClientProtocolMode() {
    return g_clientProtocolMode.load();
}

void ResetClientProtocolMode() {
    g_clientProtocolMode.store(1);
}

// The pointer is stored as given and is not owned here.
void SetCoreCommands(CCoreCommands* commands) {
    g_coreCommands.store(commands);
}

CCoreCommands* GetCoreCommands() {
    return g_coreCommands.load();
}

} // namespace krel
