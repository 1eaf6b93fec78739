#pragma once

#include "setupguide/MyPropertyPage.h"
#include "setupguide/WizardProxy.h"

#include <optional>
#include <string>
#include <string_view>

namespace krel {

// The proxy server's address, port and (for HTTP and SOCKS 5) user and password. The page
// remembers which kind its values belong to: coming back with the same kind keeps what was
// typed, a different kind starts from empty fields and that kind's usual port.
class CWizardProxySettings : public CMyPropertyPage {
public:
    static constexpr const char* kIntroText = "Please enter your proxy parameters below:";
    static constexpr const char* kServerLabel = "Server:";
    static constexpr const char* kPortLabel = "Port:";
    static constexpr const char* kUserLabel = "User:";
    static constexpr const char* kPasswordLabel = "Password:";
    // The usual ports that a change of kind puts in the port field.
    static constexpr int kHTTPPort = 8080;
    static constexpr int kSOCKSPort = 1080;
    static constexpr int kMaxPort = 65535;

    CWizardProxySettings() : CMyPropertyPage(WizardPageClass::ProxySettings, true) {}
    // The password is wiped.
    ~CWizardProxySettings() override;

    // Values loaded from the settings, and the kind they belong to.
    void SetValues(ProxyChoice kind, std::string server, int port, std::string user,
                   std::string_view password);

    [[nodiscard]] const std::string& Server() const { return m_server; }
    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] const std::string& User() const { return m_user; }
    [[nodiscard]] const std::string& Password() const { return m_password; }
    [[nodiscard]] ProxyChoice Kind() const { return m_kind; }
    // User and password apply to HTTP and SOCKS 5 only.
    [[nodiscard]] bool ShowUserFields() const { return m_showUserFields; }

    // What the fields show; the view changes them as the user types.
    [[nodiscard]] const std::string& PortText() const { return m_portText; }
    void SetServer(std::string server) { m_server = std::move(server); }
    void SetPortText(std::string text) { m_portText = std::move(text); }
    void SetUser(std::string user) { m_user = std::move(user); }
    void SetPassword(std::string_view password);

    // Takes the kind chosen on the proxy page before this one and, when the kind changed,
    // clears the fields and puts in that kind's usual port.
    void OnSetActive() override;
    // The port must be a whole number from 0 to 65535, else the page is not left.
    [[nodiscard]] std::optional<std::string> OnKillActive() override;

private:
    std::string m_server;
    int m_port = 0;
    std::string m_portText = "0";
    std::string m_user;
    std::string m_password;
    bool m_showUserFields = true;
    ProxyChoice m_kind = ProxyChoice::Direct;
};

// A port as typed: only decimal digits, at most 65535; nullopt otherwise.
[[nodiscard]] std::optional<int> ParsePortText(std::string_view text);

} // namespace krel
