/*
 * Points a Messenger client's registry key at the proxy's SOCKS listener and takes the change
 * back. The constructor adds every value name that ClientSettingsFor produces to the profile's
 * backup list, so backup and restore copy exactly the values that WriteClientSettings later writes
 * in one registry call. SaveRunEntry moves the client's startup entry between the startup path and
 * the section key. StopRunningClient asks the client to close before ending it.
 */
#include "msn/MessengerConfigurator.h"

#include "foundation/ConfigManager.h"
#include "foundation/RegistryKey.h"
#include "msn/ServiceList.h"

#include <algorithm>

namespace krel {
namespace {

// The client's "AppSettings" bit that says it starts with the session.
constexpr uint32_t kRunAtLogonBit = 1u << 9;

// The value is stored as REG_DWORD; a negative number such as -1 is cast to uint32_t first, giving
// 0xFFFFFFFF.
RegistryNamedValue Number(const char* name, int32_t value) {
    return {name, {REG_DWORD, DwordBytes(static_cast<uint32_t>(value))}};
}

// REG_SZ data is the text's bytes plus one terminating zero, so "abc" becomes 4 bytes.
RegistryNamedValue Text(const char* name, const std::string& text) {
    RegistryValue value{REG_SZ, std::vector<uint8_t>(text.begin(), text.end())};
    value.data.push_back(0);
    return {name, std::move(value)};
}

} // namespace

CMessengerConfigurator::CMessengerConfigurator(MessengerClientProfile profile,
                                               CConfiguratorEnvironment* environment)
    : CAdvancedConfigurator(profile.section, profile.displayName, profile.executable,
                            profile.runValueName, "MSN", kSocksKind, profile.clientKey,
                            environment),
      m_profile(std::move(profile)) {
    // Every value that WriteClientSettings writes is backed up, so that the restore takes
    // each of them back.
    for (const auto& written : ClientSettingsFor({}, {})) {
        auto& names = m_profile.backedUpValues;
        if (std::find(names.begin(), names.end(), written.name) == names.end())
            names.push_back(written.name);
    }
    m_installed = DetectInstalled();
}

bool CMessengerConfigurator::DetectInstalled() const {
    const RootedKeyPath key = SplitRootedKeyPath(ClientKey());
    return reg::KeyExists(key.root, key.path);
}

std::vector<RegistryNamedValue>
CMessengerConfigurator::ClientSettingsFor(const std::string& server, const IMServiceNode& node) {
    return {
        Text("Server", ";" + server),      Number("DirectIM", 0),  Number("UseSOCKS5", 0),
        Number("UseSOCKS4", -1),           Number("UseHTTP", 0),   Number("UseTCP", 0),
        Number("ProxyState", -1),          Number("ProxyType", 1), Number("SOCKS4Port", node.port),
        Text("SOCKS4Server", node.address)};
}

bool CMessengerConfigurator::CopyClientSettings(bool backup, const std::string& sourceKey,
                                                const std::string& destinationKey) {
    return CopyValuesExactly(backup, sourceKey, destinationKey, m_profile.backedUpValues);
}

bool CMessengerConfigurator::WriteClientSettings(const IMServiceNode& node) {
    const RootedKeyPath key = SplitRootedKeyPath(ClientKey());
    // The "Server" value becomes ";" followed by this login server, and the SOCKS4 values come
    // from the node's address and port.
    const auto values = ClientSettingsFor(ServiceList::GetLoginServer(node.service), node);
    // One transaction: the client gets all of them or none.
    return reg::SetValues(key.root, key.path, values) == RegStatus::Ok;
}

bool CMessengerConfigurator::ApplyRules(const IMServiceNode& node, bool on) {
    return WriteRedirectRules(node, on, false);
}

void CMessengerConfigurator::SaveRunEntry(bool backup) {
    if (backup) {
        // Only an entry that exists is kept: once deleted, the kept one stays.
        if (RegistryValueExists(kStartupRunPath, RunValueName()))
            RegistryCopyValue(kStartupRunPath, SectionKey(), RunValueName(), HKEY_CURRENT_USER,
                              HKEY_CURRENT_USER, false);
        return;
    }
    // Put back only for a client that wants to start with the session (or says nothing).
    const RootedKeyPath key = SplitRootedKeyPath(ClientKey());
    const auto settings = RegistryReadValue("AppSettings", key.path, key.root);
    // A missing "AppSettings" counts as wanting autostart. Otherwise byte 1 is shifted into bits 8
    // to 15 and tested against bit 9. So data[1] = 0x02 gives 0x200 and the entry is put back,
    // while 0x01 gives 0x100 and it is not. Data shorter than 2 bytes also means no autostart.
    const bool wantsAutostart =
        !settings || (settings->data.size() >= 2 &&
                      ((static_cast<uint32_t>(settings->data[1]) << 8) & kRunAtLogonBit) != 0);
    // Nothing is restored when the section key holds no saved entry.
    if (wantsAutostart && RegistryValueExists(SectionKey(), RunValueName()))
        RegistryCopyValue(SectionKey(), kStartupRunPath, RunValueName(), HKEY_CURRENT_USER,
                          HKEY_CURRENT_USER, false);
}

void CMessengerConfigurator::DeleteRunEntry() {
    // Only the startup path's value is removed; a copy saved in the section key stays.
    RegistryDeleteValue(RunValueName(), kStartupRunPath);
}

bool CMessengerConfigurator::StopRunningClient() {
    Environment().AskClientToStop(RulesValueName());
    // The soft stop waits up to 3000 ms, checked every 500 ms. On success nothing is posted.
    // Otherwise the status line is posted and the result is TerminateClient's.
    if (WaitForClientEnd(kSoftStopWait, kSoftStopStep))
        return true;
    Environment().PostStatusLine(DisplayName() + " did not close within " +
                                 std::to_string(kSoftStopWait.count()) + " ms; it is ended.");
    return TerminateClient();
}

} // namespace krel
