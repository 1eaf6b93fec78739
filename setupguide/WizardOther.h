#pragma once

#include "setupguide/MyPropertyPage.h"

#include <string>

namespace krel {

// The page that tells how to set up an IM client the wizard cannot configure itself: which
// local proxy of the main program it must use, and a link to the support page about it.
class CWizardOther : public CMyPropertyPage {
public:
    static constexpr const char* kIntroText =
        "You will have to configure the unlisted client with the following settings:";
    static constexpr const char* kLinkCaption =
        "Click here for more information about configuring Krel with various other clients.";

    explicit CWizardOther(std::string serviceName = "-", int port = 0)
        : CMyPropertyPage(WizardPageClass::OtherMSN, false), m_serviceName(std::move(serviceName)),
          m_port(port) {}

    [[nodiscard]] const std::string& ProxyKindText() const { return m_proxyKindText; }
    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] const std::string& Host() const { return m_host; }
    [[nodiscard]] const std::string& ServiceName() const { return m_serviceName; }

    // The settings to use, one per paragraph.
    [[nodiscard]] std::string InformationText() const;
    // The support page about the service's unlisted clients.
    [[nodiscard]] std::string LinkURL() const;

private:
    std::string m_proxyKindText = "SOCKS 4";
    std::string m_host = "127.0.0.1";
    std::string m_serviceName;
    int m_port;
};

// The page for an unlisted MSN client: the MSN service's SOCKS 4 listener on 127.0.0.1.
class CWizardOtherMSN : public CWizardOther {
public:
    static constexpr int kMSNSocksPort = 11863;
    CWizardOtherMSN() : CWizardOther("MSN", kMSNSocksPort) {}
};

} // namespace krel
