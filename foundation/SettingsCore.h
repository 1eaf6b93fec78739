#pragma once

// What the settings sheet asks of the core beyond the settings table: the preference orders of
// the symmetric ciphers and the negotiators, and the IM client configurators with their panels'
// choices. Part of the glue between the core and the interface (see GuiGlue.h): the interface
// holds values, never the core's objects. Every call is made on the interface's thread.

#include <cstddef>
#include <string>
#include <vector>

namespace krel {

enum class PreferenceListKind { SymmetricCiphers, Negotiators };

// One entry of a preference list.
struct PreferenceEntry {
    std::string name;
    int id = 0;
    int level = 0;         // a negotiator's security level (2 or 3); 0 for a cipher
    bool available = true; // false: nothing in this run can carry it out
};

// A preference list: its entries by index, and its order: per place the index of an enabled
// entry, the bitwise complement of the index of a disabled one, or -1 for nothing.
struct PreferenceListState {
    std::vector<PreferenceEntry> entries;
    std::vector<int> order;
};

// The settings panel an IM client configurator shows.
enum class IMClientPanelKind {
    Messenger,    // a client whose own settings are rewritten
    ListedClient, // a client that only the redirector's rules send to the proxy
    OtherClient,  // any other client of a service, pointed at the proxy by hand
};

// One configurator as the IM clients page shows it.
struct IMClientState {
    std::string section;
    std::string displayName;
    IMClientPanelKind panel = IMClientPanelKind::Messenger;
    bool installed = true;
    bool enabled = true;
    bool active = false; // at least one of its listeners is configured now
    // Messenger and listed clients.
    bool useAutoConfigurator = true;
    bool clientStartedByKrel = true;
    bool ruleWriterPresent = false;
    // The other client: 0 both listeners, 1 direct only, 2 SOCKS only; the listeners'
    // "address:port" (or the not-running text) and the service's server.
    int listenerChoice = 0;
    std::string directListener;
    std::string socksListener;
    std::string server;
};

// What the page's panel and tick of one configurator say.
struct IMClientChoices {
    bool enabled = true;
    bool useAutoConfigurator = true;
    bool clientStartedByKrel = true;
    int listenerChoice = 0;
};

class CSettingsCore {
public:
    virtual ~CSettingsCore() = default;

    [[nodiscard]] virtual PreferenceListState GetPreferenceList(PreferenceListKind kind) = 0;
    // Replaces both orders and stores them (one transaction); false when nothing was stored.
    [[nodiscard]] virtual bool SetPreferenceOrders(const std::vector<int>& ciphers,
                                                   const std::vector<int>& negotiators) = 0;

    // The configurators in the service list's order.
    [[nodiscard]] virtual std::vector<IMClientState> GetIMClients() = 0;
    // Each configurator looks at its client again (installed, autostart entry).
    virtual void CheckIMClients() = 0;
    // Hands the configurator at index its panel's choices, then enables or disables it; true
    // when it ends as the tick asks. May wait for the client to stop and start.
    [[nodiscard]] virtual bool ApplyIMClient(size_t index, const IMClientChoices& choices) = 0;
    // Starts each listener an enabled configurator uses and stops each one none uses.
    virtual void UpdateListeners() = 0;
};

// Published by the program's owner of the core; null when there is no core.
void SetSettingsCore(CSettingsCore* core);
CSettingsCore* GetSettingsCore();

} // namespace krel
