/*
 * Sets up the MSN Messenger client for the proxy. The constructor gives the base class the
 * client's section, registry key, executable, autostart name, default path and the settings values
 * it backs up and restores. Activate backs these up, points the client at the listener, may write
 * the marker rules, and then restarts the client.
 */
#include "msn/MSNMessengerConfigurator.h"

#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "msn/RedirectRules.h"

namespace krel {

CMSNMessengerConfigurator::CMSNMessengerConfigurator(CConfiguratorEnvironment* environment)
    : CMessengerConfigurator(
          {"MSN Messenger",
           "Microsoft MSN Messenger 6.x / 7.x / 8",
           "msnmsgr.exe",
           "msnmsgr",
           "Software\\Microsoft\\MSNMessenger\\",
           "\"C:\\Program Files\\MSN Messenger\\msnmsgr.exe\"",
           {"DirectIM", "UseHTTP", "UseSOCKS4", "UseSOCKS5", "UseTCP", "ProxyState", "ProxyType",
            "SOCKS4Port", "SOCKS5Port", "HTTPPort", "SOCKS4Server", "SOCKS5Server",
            "SOCKS5Username", "SOCKS5Password", "HTTPProxy", "HTTPProxyUsername", "HTTPProxyRealm",
            "HTTPProxyPassword"}},
          environment) {}

std::vector<uint8_t> CMSNMessengerConfigurator::MarkerRules() {
    std::vector<uint8_t> rules;
    // The value holds the port 1863 entry with its flag set, followed by the same port with its
    // flag cleared.
    redirect_rules::AppendPort(rules, 1863);
    redirect_rules::AppendFlag(rules, true);
    redirect_rules::AppendPort(rules, 1863);
    redirect_rules::AppendFlag(rules, false);
    return rules;
}

bool CMSNMessengerConfigurator::Activate(IMServiceNode& node) {
    // The backup comes first so that RestoreClientSettings below has something to return to.
    if (!BackupClientSettings())
        return false;
    if (!PointClientAtListener(node))
        return false;
    // A nonzero result from RegistrySetBinary counts as failure. It is reported with the
    // registry's last error, and the client's settings are put back before returning false.
    if (IsRuleWriterPresent() && UseAutoConfigurator() &&
        RegistrySetBinary(kRedirectRulesPath, RulesValueName(), MarkerRules()) != 0) {
        ReportRulesFailure(reg::LastError());
        (void)RestoreClientSettings();
        return false;
    }
    // The restart is reached only after every earlier step has succeeded.
    RestartClient(false, false);
    return true;
}

} // namespace krel
