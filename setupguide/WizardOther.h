#pragma once

#include "setupguide/MyPropertyPage.h"

#include <optional>
#include <string>

namespace krel {

// The page that tells how to set up an IM client the wizard cannot configure itself: which
// local listeners of the main program it must use (the SOCKS 4 proxy, the direct listener that
// stands in for the service's server, or either), and a link to the support page about it.
class CWizardOther : public CMyPropertyPage {
public:
    static constexpr const char* kIntroText =
        "You will have to configure the unlisted client with the following settings:";
    static constexpr const char* kLinkCaption =
        "Click here for more information about configuring Krel with various other clients.";

    // The listeners the client is to use, by their ports (none: not used).
    struct Listeners {
        std::optional<int> socksPort;
        std::optional<int> directPort;
    };

    explicit CWizardOther(std::string serviceName = "-", Listeners listeners = {})
        : CMyPropertyPage(WizardPageClass::OtherMSN, false), m_serviceName(std::move(serviceName)),
          m_listeners(listeners) {}

    [[nodiscard]] const std::string& ProxyKindText() const { return m_proxyKindText; }
    [[nodiscard]] const Listeners& ListenerPorts() const { return m_listeners; }
    [[nodiscard]] const std::string& Host() const { return m_host; }
    [[nodiscard]] const std::string& ServiceName() const { return m_serviceName; }

    // The settings to use, one per paragraph: the SOCKS 4 proxy's, then the direct listener's.
    [[nodiscard]] std::string InformationText() const;
    // The support page about the service's unlisted clients.
    [[nodiscard]] std::string LinkURL() const;

private:
    std::string m_proxyKindText = "SOCKS 4";
    std::string m_host = "127.0.0.1";
    std::string m_serviceName;
    Listeners m_listeners;
};

// The page for an unlisted MSN client: the listeners that the main program's settings give the
// MSN service, as far as its unlisted client uses them, when the wizard starts.
class CWizardOtherMSN : public CWizardOther {
public:
    CWizardOtherMSN();
};

} // namespace krel
