#pragma once

#include "msn/AdvancedConfigurator.h"

#include <string>
#include <vector>

namespace krel {

// What tells the two Messenger clients apart.
struct MessengerClientProfile {
    std::string section;
    std::string displayName;
    std::string executable;
    std::string runValueName;
    std::string clientKey;
    std::string defaultStartCommand;
    // The client's values that are backed up and restored.
    std::vector<std::string> backedUpValues;
};

// The common part of the two Messenger clients: their connection settings live in their own
// registry key, which they read at start-up. The client is pointed at the SOCKS listener of the
// "MSN" service: "UseSOCKS4" on, every other route off, "SOCKS4Server" and "SOCKS4Port" set to
// the listener, and "Server" to ";" followed by the service's login server.
//
// On this system the client's soft stop is a request to close (the end signal), its hard stop
// ends the processes at once; the client is started again with its saved start command.
class CMessengerConfigurator : public CAdvancedConfigurator {
public:
    // The listener kind the Messenger clients use.
    static constexpr int kSocksKind = 1;
    // How long a client may take to close itself before it is ended, and how often it is
    // looked at meanwhile.
    static constexpr std::chrono::milliseconds kSoftStopWait{3000};
    static constexpr std::chrono::milliseconds kSoftStopStep{500};

    CMessengerConfigurator(MessengerClientProfile profile, CConfiguratorEnvironment* environment);

    // The values WriteClientSettings writes, in order (numbers are REG_DWORD).
    static std::vector<RegistryNamedValue> ClientSettingsFor(const std::string& server,
                                                             const IMServiceNode& node);

protected:
    bool CopyClientSettings(bool backup, const std::string& sourceKey,
                            const std::string& destinationKey) override;
    void SaveRunEntry(bool backup) override;
    void DeleteRunEntry() override;
    bool WriteClientSettings(const IMServiceNode& node) override;
    bool ApplyRules(const IMServiceNode& node, bool on) override;
    bool StopRunningClient() override;
    std::string DefaultStartCommand() const override { return m_profile.defaultStartCommand; }
    bool DetectInstalled() const override;

    const MessengerClientProfile& Profile() const { return m_profile; }

private:
    MessengerClientProfile m_profile;
};

} // namespace krel
