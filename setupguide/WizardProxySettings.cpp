/*
 * Keeps the proxy settings page's values. On activation they are reset when the kind chosen
 * earlier differs from the kind they belong to, and the typed port is checked before the page is
 * left.
 */
#include "setupguide/WizardProxySettings.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/SecureWipe.h"
#include "setupguide/MyPropertySheet.h"

namespace krel {

std::optional<int> ParsePortText(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Checking after every digit stops before int can overflow. For "70000" the value runs 7,
        // 70, 700, 7000, then 70000 exceeds 65535 and is rejected. Leading zeros pass, so "00080"
        // gives 80.
        port = port * 10 + (c - '0');
        if (port > CWizardProxySettings::kMaxPort)
            return std::nullopt;
    }
    return port;
}

CWizardProxySettings::~CWizardProxySettings() {
    SecureWipeText(m_password);
}

void CWizardProxySettings::SetValues(ProxyChoice kind, std::string server, int port,
                                     std::string user, std::string_view password) {
    m_kind = kind;
    m_server = std::move(server);
    m_port = port;
    // Keeps the field's text in step with the loaded port.
    m_portText = std::to_string(port);
    m_user = std::move(user);
    SetPassword(password);
}

void CWizardProxySettings::SetPassword(std::string_view password) {
    // The old text is overwritten before the new one takes its place.
    SecureWipeText(m_password);
    m_password.assign(password);
}

void CWizardProxySettings::OnSetActive() {
    // The kind chosen on the nearest proxy page before this one.
    std::optional<ProxyChoice> chosen;
    // With no sheet, or no proxy page earlier in it, nothing is chosen and the values stay as they
    // are.
    if (HasSheet())
        for (int i = Index() - 1; i >= 0; --i)
            if (Sheet().Page(i).PageClass() == WizardPageClass::Proxy) {
                chosen = static_cast<const CWizardProxy&>(Sheet().Page(i)).GetProxyChoice();
                break;
            }
    // Unknown, Direct or nothing found leaves the kind, the fields and the user-field visibility
    // unchanged.
    if (chosen == ProxyChoice::HTTP || chosen == ProxyChoice::SOCKS4 ||
        chosen == ProxyChoice::SOCKS5) {
        m_showUserFields = *chosen != ProxyChoice::SOCKS4;
        if (m_kind != *chosen) {
            m_server.clear();
            m_user.clear();
            SetPassword({});
            // For example, going from HTTP to SOCKS 4 clears the fields and sets port 1080.
            m_port = *chosen == ProxyChoice::HTTP ? kHTTPPort : kSOCKSPort;
        }
        m_kind = *chosen;
    }
    // Rebuilt from the last accepted port, so text rejected earlier is dropped.
    m_portText = std::to_string(m_port);
    CMyPropertyPage::OnSetActive();
}

std::optional<std::string> CWizardProxySettings::OnKillActive() {
    const std::optional<int> port = ParsePortText(m_portText);
    // A message keeps the page open, and m_port keeps its old value.
    if (!port)
        return Text(kTextPortOutOfRange);
    m_port = *port;
    return std::nullopt;
}

} // namespace krel
