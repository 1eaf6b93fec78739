#pragma once
// The core behind the settings sheet in its tests: a scripted CSettingsCore.

#include "foundation/ConfigManager.h"
#include "foundation/SettingsCore.h"
#include "foundation/SettingsKeys.h"
#include "platform/Registry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace krel::test {

// The core as the sheet sees it: two lists and three clients, every call recorded.
class ScriptedCore : public CSettingsCore {
public:
    ScriptedCore() {
        ciphers.entries = {{"Rijndael", 1}, {"Twofish", 2}, {"Serpent", 3}, {"Blowfish", 4}};
        // Serpent disabled at place 1; Blowfish (added since) not in the stored order.
        ciphers.order = {1, ~2, 0, -1};
        negotiators.entries = {{"None", 0, 1}, {"Diffie-Hellman", 100, 2}, {"RSA", 200, 3, false}};
        negotiators.order = {2, 1, 0};
        IMClientState messenger;
        messenger.section = "MSN Messenger";
        messenger.displayName = "Microsoft MSN Messenger 6.x / 7.x / 8";
        messenger.active = true;
        IMClientState missing;
        missing.section = "Windows Messenger";
        missing.displayName = "Microsoft Windows Messenger";
        missing.installed = false;
        missing.enabled = false;
        IMClientState other;
        other.section = "Generic MSN client";
        other.displayName = "Other MSN client";
        other.panel = IMClientPanelKind::OtherClient;
        clients = {messenger, missing, other};
    }
    PreferenceListState GetPreferenceList(PreferenceListKind kind) override {
        return kind == PreferenceListKind::SymmetricCiphers ? ciphers : negotiators;
    }
    bool SetPreferenceOrders(const std::vector<int>& c, const std::vector<int>& n) override {
        storedCiphers = c;
        storedNegotiators = n;
        return true;
    }
    std::vector<IMClientState> GetIMClients() override { return clients; }
    void CheckIMClients() override { ++checks; }
    bool ApplyIMClient(size_t index, const IMClientChoices& choices) override {
        applied.emplace_back(index, choices);
        if (failing.count(index) != 0 && choices.enabled)
            return false;
        clients[index].enabled = choices.enabled;
        return true;
    }
    void UpdateListeners() override { ++listenerUpdates; }

    PreferenceListState ciphers;
    PreferenceListState negotiators;
    std::vector<IMClientState> clients;
    std::vector<int> storedCiphers;
    std::vector<int> storedNegotiators;
    std::vector<std::pair<size_t, IMClientChoices>> applied;
    std::map<size_t, bool> failing;
    int checks = 0;
    int listenerUpdates = 0;
};

// The settings manager of one run: Start reads the store and the policy hive, Stop writes
// everything back (a test changes the store between the two).
class SettingsRun {
public:
    ~SettingsRun() { Stop(); }
    void Start() {
        Stop();
        m_settings = std::make_unique<CConfigManager>();
        SetConfigManager(m_settings.get());
    }
    void Stop() {
        ClearConfigManager();
        m_settings.reset();
        reg::CloseAll();
    }

private:
    std::unique_ptr<CConfigManager> m_settings;
};

// The settings stored in the user's hive, in the order they were first written (without the
// run's own marker, which the manager writes when it starts).
inline std::vector<std::string> WrittenSettings() {
    std::vector<std::string> names = reg::ValueNames(HKEY_CURRENT_USER, kSettingsPath);
    names.erase(std::remove(names.begin(), names.end(), "SmartShutdown"), names.end());
    return names;
}

} // namespace krel::test
