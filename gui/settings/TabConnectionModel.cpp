/*
 * Keeps the Connection page's proxy settings in memory between loading and Apply. m_proxyType
 * packs the use-proxy bit and the type. The address, port, user and password accessors all index
 * by the current type, so switching types shows another set without losing the previous one. The
 * setters mark the page modified only when a value really changes. Apply writes all three types'
 * values, not just the selected type's.
 */
#include "gui/settings/TabConnectionModel.h"

#include "foundation/ConfigManager.h"

#include <algorithm>

namespace krel {
namespace {

// The characters are zero-filled before clearing, which leaves an empty string.
void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

int StoredPort(int32_t value) {
    // Stored ports outside 0 to 65535 are clamped: 70000 loads as 65535, and -5 loads as 0.
    return std::clamp(value, 0, CTabConnectionModel::kMaxPort);
}

} // namespace

// A stored ProxyType of 7 (type 3, use bit set) becomes 1, which is HTTP with the proxy on. A
// negative value also keeps just its bit 0.
CTabConnectionModel::CTabConnectionModel()
    : m_autoDetect(GetIntSetting(UseSettingsFromDefaultClients) != 0),
      m_router(GetIntSetting(DontEncryptRequestWithIp) != 0),
      m_proxyType(GetIntSetting(::krel::ProxyType)) {
    // A stored type beyond SOCKS 5 shows as HTTP; the use bit stays.
    if (m_proxyType < 0 || (m_proxyType >> 1) > kSOCKS5)
        m_proxyType &= 1;
    m_address = {GetStringSetting(HTTPProxyName), GetStringSetting(SOCKS4ProxyName),
                 GetStringSetting(SOCKS5ProxyName)};
    m_port = {StoredPort(GetIntSetting(HTTPProxyPort)), StoredPort(GetIntSetting(SOCKS4ProxyPort)),
              StoredPort(GetIntSetting(SOCKS5ProxyPort))};
    m_httpUser = GetStringSetting(HTTPProxyUser);
    m_socks5User = GetStringSetting(SOCKS5ProxyUser);
    // Without a config manager, both passwords stay empty.
    if (CConfigManager* settings = GetConfigManager()) {
        m_password[0] = settings->GetProxyPassword(static_cast<int>(ProxyPasswordType::HTTP));
        m_password[1] = settings->GetProxyPassword(static_cast<int>(ProxyPasswordType::SOCKS5));
    }
}

CTabConnectionModel::~CTabConnectionModel() {
    for (auto& password : m_password)
        Wipe(password);
}

void CTabConnectionModel::SetAutoDetect(bool on) {
    if (on != m_autoDetect) {
        m_autoDetect = on;
        SetModified();
    }
}

void CTabConnectionModel::SetUseProxy(bool on) {
    // Only bit 0 changes: SOCKS 5 with the proxy off is 4, and turning the proxy on gives 5.
    const int32_t type = (m_proxyType & ~1) | (on ? 1 : 0);
    if (type != m_proxyType) {
        m_proxyType = type;
        SetModified();
    }
}

void CTabConnectionModel::SetTypeIndex(int type) {
    // Out-of-range indexes are clamped, so 7 becomes SOCKS 5. With the use bit set, index 1 stores
    // 1*2+1 = 3.
    type = std::clamp(type, 0, static_cast<int>(kSOCKS5));
    const int32_t value = type * 2 + (m_proxyType & 1);
    if (value != m_proxyType) {
        m_proxyType = value;
        SetModified();
    }
}

void CTabConnectionModel::SetRouter(bool on) {
    if (on != m_router) {
        m_router = on;
        SetModified();
    }
}

bool CTabConnectionModel::HasCredentials() const {
    // SOCKS 4 has no credentials, so User and Password return empty strings for it.
    return TypeIndex() == kHTTP || TypeIndex() == kSOCKS5;
}

std::string CTabConnectionModel::User() const {
    if (!HasCredentials())
        return {};
    return TypeIndex() == kHTTP ? m_httpUser : m_socks5User;
}

std::string CTabConnectionModel::Password() const {
    return HasCredentials() ? m_password[PasswordSlot()] : std::string();
}

void CTabConnectionModel::SetAddress(const std::string& address) {
    if (address != m_address[TypeIndex()]) {
        m_address[TypeIndex()] = address;
        SetModified();
    }
}

bool CTabConnectionModel::SetPort(int64_t port) {
    if (port < 0 || port > kMaxPort)
        return false;
    if (port != m_port[TypeIndex()]) {
        m_port[TypeIndex()] = static_cast<int>(port);
        SetModified();
    }
    return true;
}

void CTabConnectionModel::SetUser(const std::string& user) {
    if (!HasCredentials())
        return;
    std::string& stored = TypeIndex() == kHTTP ? m_httpUser : m_socks5User;
    if (user != stored) {
        stored = user;
        SetModified();
    }
}

void CTabConnectionModel::SetPassword(const std::string& password) {
    if (!HasCredentials())
        return;
    std::string& stored = m_password[PasswordSlot()];
    if (password != stored) {
        // The old password is zero-filled before the new one is assigned over it.
        Wipe(stored);
        stored = password;
        SetModified();
    }
}

ControlState CTabConnectionModel::State(int control) const {
    const bool proxyControls = UseProxy() && !m_autoDetect;
    // Credentials need the use bit and either HTTP or SOCKS 5. 1 is HTTP with the proxy on and 5
    // is SOCKS 5 with it on, while 3 (SOCKS 4 on) falls through, as does any value with
    // auto-detect on.
    const bool credentials = (m_proxyType == 1 || m_proxyType == 5) && !m_autoDetect;
    const int type = TypeIndex();
    switch (control) {
    case kCtlAutoDetect:
        return Enabled(true, {UseSettingsFromDefaultClients});
    case kCtlUseProxy:
        return Enabled(!m_autoDetect, {::krel::ProxyType});
    case kCtlType:
        return Enabled(proxyControls, {::krel::ProxyType});
    case kCtlAddress:
        // Address, port and user each take the setting that belongs to the currently selected
        // type.
        return Enabled(proxyControls, {},
                       {type == kHTTP     ? HTTPProxyName
                        : type == kSOCKS4 ? SOCKS4ProxyName
                                          : SOCKS5ProxyName});
    case kCtlPort:
        return Enabled(proxyControls, {type == kHTTP     ? HTTPProxyPort
                                       : type == kSOCKS4 ? SOCKS4ProxyPort
                                                         : SOCKS5ProxyPort});
    case kCtlUser:
        return Enabled(credentials, {}, {type == kHTTP ? HTTPProxyUser : SOCKS5ProxyUser});
    case kCtlPassword:
        // The password's state ignores policy: its first part is always true, and its second part
        // follows credentials.
        return {true, credentials};
    case kCtlRouter:
        // Both router controls follow SetInsideMainProgram. The checkbox's second part is also
        // false when PolicyGreys reports DontEncryptRequestWithIp.
        return {m_inside, m_inside && !PolicyGreys({DontEncryptRequestWithIp})};
    case kCtlRouterGroup:
        return {m_inside, m_inside};
    default:
        return {false, false};
    }
}

bool CTabConnectionModel::Apply() {
    SetIntSetting(DontEncryptRequestWithIp, m_router ? 1 : 0);
    SetIntSetting(::krel::ProxyType, m_proxyType);
    SetIntSetting(UseSettingsFromDefaultClients, m_autoDetect ? 1 : 0);
    SetIntSetting(HTTPProxyPort, m_port[kHTTP]);
    SetStringSetting(HTTPProxyName, m_address[kHTTP]);
    SetStringSetting(HTTPProxyUser, m_httpUser);
    // Passwords are stored only when a config manager exists; the other settings are written
    // regardless. Apply always returns true.
    CConfigManager* settings = GetConfigManager();
    if (settings != nullptr)
        settings->SetProxyPassword(static_cast<int>(ProxyPasswordType::HTTP), m_password[0]);
    SetIntSetting(SOCKS4ProxyPort, m_port[kSOCKS4]);
    SetIntSetting(SOCKS5ProxyPort, m_port[kSOCKS5]);
    SetStringSetting(SOCKS4ProxyName, m_address[kSOCKS4]);
    SetStringSetting(SOCKS5ProxyName, m_address[kSOCKS5]);
    SetStringSetting(SOCKS5ProxyUser, m_socks5User);
    if (settings != nullptr)
        settings->SetProxyPassword(static_cast<int>(ProxyPasswordType::SOCKS5), m_password[1]);
    SetModified(false);
    return true;
}

} // namespace krel
