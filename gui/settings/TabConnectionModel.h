#pragma once

#include "gui/settings/SettingsPageModel.h"

#include <array>

namespace krel {

// The "Connection" page: how the proxy reaches the network. "ProxyType" holds "Use a proxy
// server" in bit 0 and the type (0 HTTP, 1 SOCKS 4, 2 SOCKS 5) in the bits above; every type
// keeps its own address and port, HTTP and SOCKS 5 also a user and a password.
class CTabConnectionModel : public CSettingsPageModel {
public:
    enum Control : int {
        kCtlType = 1000,
        kCtlAddress = 1001,
        kCtlPort = 1002,
        kCtlUseProxy = 1004,
        kCtlUser = 1007,
        kCtlPassword = 1008,
        kCtlAutoDetect = 1009,
        kCtlRouter = 1127,
        kCtlRouterGroup = 1130,
    };
    enum Type : int { kHTTP = 0, kSOCKS4 = 1, kSOCKS5 = 2 };
    static constexpr int kMaxPort = 65535;

    CTabConnectionModel();
    ~CTabConnectionModel() override; // the passwords are wiped
    CTabConnectionModel(const CTabConnectionModel&) = delete;
    CTabConnectionModel& operator=(const CTabConnectionModel&) = delete;

    int DialogId() const override { return kDialogTabConnection; }
    std::string Caption() const override { return "Connection"; }
    bool Apply() override;

    // Whether the page sits in the main program (it shows the router option).
    void SetInsideMainProgram(bool inside) { m_inside = inside; }

    [[nodiscard]] bool AutoDetect() const { return m_autoDetect; }
    void SetAutoDetect(bool on);
    [[nodiscard]] bool UseProxy() const { return (m_proxyType & 1) != 0; }
    void SetUseProxy(bool on);
    [[nodiscard]] int TypeIndex() const { return m_proxyType >> 1; }
    void SetTypeIndex(int type);
    [[nodiscard]] int32_t ProxyType() const { return m_proxyType; }
    [[nodiscard]] bool Router() const { return m_router; }
    void SetRouter(bool on);

    // The selected type's values; typing stores into them (user and password only for HTTP and
    // SOCKS 5).
    [[nodiscard]] const std::string& Address() const { return m_address[TypeIndex()]; }
    [[nodiscard]] int Port() const { return m_port[TypeIndex()]; }
    [[nodiscard]] std::string User() const;
    [[nodiscard]] std::string Password() const;
    void SetAddress(const std::string& address);
    // A port from 0 to 65535; anything else is refused (false, nothing changed).
    bool SetPort(int64_t port);
    void SetUser(const std::string& user);
    void SetPassword(const std::string& password);

    [[nodiscard]] ControlState State(int control) const;

private:
    [[nodiscard]] bool HasCredentials() const;
    [[nodiscard]] int PasswordSlot() const { return TypeIndex() == kHTTP ? 0 : 1; }

    bool m_inside = true;
    bool m_autoDetect = true;
    bool m_router = false;
    int32_t m_proxyType = 0;
    std::array<std::string, 3> m_address;
    std::array<int, 3> m_port{};
    std::string m_httpUser;
    std::string m_socks5User;
    // HTTP, SOCKS 5.
    std::array<std::string, 2> m_password;
};

} // namespace krel
