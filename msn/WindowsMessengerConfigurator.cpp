/*
 * Fills CMessengerConfigurator's description with one client's section, display name, executable,
 * autostart value name, client key, quoted default start command and thirteen proxy value names;
 * all behaviour comes from the base.
 */
#include "msn/WindowsMessengerConfigurator.h"

namespace krel {

CWindowsMessengerConfigurator::CWindowsMessengerConfigurator(CConfiguratorEnvironment* environment)
    : CMessengerConfigurator(
          {"Windows Messenger",
           "Microsoft Windows Messenger",
           "msmsgs.exe",
           "msmsgs",
           "Software\\Microsoft\\MessengerService\\",
           "\"C:\\Program Files\\Messenger\\msmsgs.exe\"",
           {"ProxyState", "ProxyType", "SOCKS4Port", "SOCKS5Port", "HTTPPort", "SOCKS4Server",
            "SOCKS5Server", "SOCKS5Username", "SOCKS5Password", "HTTPProxy", "HTTPProxyUsername",
            "HTTPProxyRealm", "HTTPProxyPassword"}},
          environment) {}

} // namespace krel
