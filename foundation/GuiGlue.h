#pragma once

// The core-to-interface glue: what worker threads (listeners, connections, conversations,
// negotiators, plug-ins) call to reach the desktop interface, and what the interface calls to
// command the core. Workers never touch a window and never hand the interface a live object:
//
//   events     PostStatusText, the Log* status lines, PostTrayIconState, PostShowTrayIcon,
//              PostNotification, PostAlert, PostSessionUpdate, PostSessionRemoved, ... build a
//              value and post it through the program's dispatcher (GuiDispatcher.h). Posting
//              never blocks; without a dispatcher or receiver, or once shut-down has begun, the
//              event is dropped (and freed).
//   questions  GuiQuestion.h: asynchronous, each with its time-out answer.
//   commands   CCoreCommands: typed calls of the interface into the core.
//
// The interface's side: derive from CGuiEventHandler, attach it to a CGuiMessageQueue on the
// interface's thread, publish the queue with SetGuiDispatcher, and drain it from the event
// loop. Commands go to GetCoreCommands().

#include "foundation/GuiDispatcher.h"
#include "foundation/GuiEvents.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krel {

// Posts the envelope through the program's dispatcher; false when it was dropped (freed).
bool PostToGui(GuiMessage message, uint64_t wParam, std::unique_ptr<GuiPayload> payload);
// Sends through the program's dispatcher; nothing when it failed.
std::optional<intptr_t> SendToGui(GuiMessage message, uint64_t wParam, GuiPayload* argument);

// ---- events ----

void PostStatusText(const std::string& text);
// A connection opened or closed (kTrayConnectionStarted, kTrayConnectionEnded). Posted only
// while a window shows the tray (SetTrayWatched): a program without one posts nothing.
void PostTrayIconState(int state);
void PostShowTrayIcon(bool show);
// A conversation notice (a balloon): the kind is the session's notice kind; sessionId names
// the conversation (0: none).
void PostNotification(int kind, const std::string& text, uint64_t sessionId = 0);
// A warning or error box that nobody waits for (a bad signature, a listener's bind failure).
void PostAlert(const std::string& text, const std::string& caption,
               AlertEvent::Icon icon = AlertEvent::Icon::Warning);
void PostSessionUpdate(SessionSnapshot snapshot);
void PostSessionRemoved(uint64_t sessionId);
void PostUpdateCheckResult(int httpStatus, std::string body);
void PostOpenKeyFile(std::string path);

// ---- the tray's traffic picture ----
//
// Relayed messages do not post one tray state each. A connection notes the direction of its
// traffic (NoteTrayTraffic: a relaxed atomic look when nothing changes); the first note after a
// quiet spell posts one tray state, which starts the window's tray timer, and from then on the
// window collects the notes itself on its timer (TakeTrayTraffic) until the picture has gone
// back to idle and the timer stops (EndTrayTrafficWatch). So the core posts at most once per
// quiet spell, and not at all while no window shows the tray.

// The window that shows the tray says so (true) once it can take tray states, and withdraws
// (false) before it goes. Clears every note.
void SetTrayWatched(bool watched);
bool IsTrayWatched();
// From a connection: traffic in that direction (kTrayClientToServer or kTrayServerToClient).
void NoteTrayTraffic(int state);
// The directions noted since the last take: bit 0 client to server, bit 1 server to client.
inline constexpr unsigned kTrayTrafficClientToServer = 1;
inline constexpr unsigned kTrayTrafficServerToClient = 2;
unsigned TakeTrayTraffic();
// The window's timer stops: true when nothing was noted since the last take (the next note
// posts again); false when traffic came meanwhile (keep the timer).
bool EndTrayTrafficWatch();

// Status lines (texts 350 to 352, through the language pack).
// "Connection received from <peer> on port <port> (Service: <service>)".
void LogConnectionReceived(const std::string& peer, const std::string& port,
                           const std::string& service);
// "Connected to <address> using <via> (Service: <service>)".
void LogConnected(const std::string& address, const std::string& via, const std::string& service);
// "Connection to <address> has failed using <via> (Service: <service>)".
void LogConnectionFailed(const std::string& address, const std::string& via,
                         const std::string& service);

// The IM client's protocol mode as the protocol adapter saw it (3 for MSNP9, 2 for MSNP13): it
// starts at 1 and only grows. Balloon placement reads it.
void RecordClientProtocolMode(int mode);
int GetClientProtocolMode();
// A new run in the same process starts again at 1.
void ResetClientProtocolMode();

// ---- commands of the interface into the core ----

// Each is safe to call from the interface's thread; none blocks on a connection. The core runs
// what touches a connection's state on that connection's thread.
class CCoreCommands {
public:
    virtual ~CCoreCommands() = default;
    // Closes the conversation with that snapshot id (its switchboard connection stops).
    virtual void CloseSession(uint64_t sessionId) = 0;
    // The listeners bind again, to every address when allowRemote, else to the loopback one.
    virtual void RebindListeners(bool allowRemote) = 0;
    // A key's address (its "Email") changed: the contact's presence is shown again to the
    // client, with the name prefix of its new state.
    virtual void KeyAddressChanged(const std::string& email) = 0;
    // Whether any client connection is open.
    [[nodiscard]] virtual bool HasActiveConnections() = 0;
    // The listeners stop listening while the user's desktop session is away (its connections
    // stay), and listen again when it is back.
    virtual void SuspendServices() = 0;
    virtual void ResumeServices() = 0;
    // The names of the configured services ("MSN", ...), in the order they were registered:
    // the services a new key can be made for.
    [[nodiscard]] virtual std::vector<std::string> ServiceNames() = 0;
};

// Published by the program's owner of the core; null when there is no core.
void SetCoreCommands(CCoreCommands* commands);
CCoreCommands* GetCoreCommands();

} // namespace krel
