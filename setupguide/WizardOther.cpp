/*
 * Builds the instructions for an unlisted client from stored listener ports. CWizardOtherMSN
 * reads, once at construction, which listeners the unlisted MSN client uses. InformationText picks
 * one of two text layouts from the ports that are set.
 */
#include "setupguide/WizardOther.h"

#include "foundation/ServicePorts.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "setupguide/SetupSettings.h"

namespace krel {

std::string CWizardOther::InformationText() const {
    const char* service = m_serviceName.c_str();
    const char* host = m_host.c_str();
    // With only the direct port set, the direct-only text is used. Otherwise the SOCKS text is
    // written, with port 0 when no SOCKS port is set, and a direct paragraph is added if a direct
    // port exists.
    if (!m_listeners.socksPort && m_listeners.directPort)
        return FormatText(kTextUnlistedClientDirectOnly, service, service, host, service,
                          *m_listeners.directPort);
    const char* kind = m_proxyKindText.c_str();
    std::string text = FormatText(kTextUnlistedClientSettings, service, kind, kind, host, kind,
                                  m_listeners.socksPort.value_or(0));
    if (m_listeners.directPort)
        text += "\r\n\r\n" +
                FormatText(kTextUnlistedClientDirectToo, service, host, *m_listeners.directPort);
    return text;
}

namespace {

CWizardOther::Listeners MSNListeners() {
    const UnlistedClientListeners used = StoredUnlistedClientListeners(kClientGenericMSN).InUse();
    CWizardOther::Listeners listeners;
    if (used.socks)
        listeners.socksPort = StoredListenPort("MSN", kSocksListener, kMSNSocksListenPort);
    if (used.direct)
        listeners.directPort = StoredListenPort("MSN", kDirectListener, kMSNDirectListenPort);
    return listeners;
}

} // namespace

CWizardOtherMSN::CWizardOtherMSN() : CWizardOther("MSN", MSNListeners()) {}

std::string CWizardOther::LinkURL() const {
    return Text(kTextClientSupportPage) + PercentEncode("Generic " + m_serviceName);
}

} // namespace krel
