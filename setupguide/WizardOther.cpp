#include "setupguide/WizardOther.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"

namespace krel {

std::string CWizardOther::InformationText() const {
    return FormatText(kTextUnlistedClientSettings, m_serviceName.c_str(), m_proxyKindText.c_str(),
                      m_proxyKindText.c_str(), m_host.c_str(), m_proxyKindText.c_str(), m_port);
}

std::string CWizardOther::LinkURL() const {
    return Text(kTextClientSupportPage) + PercentEncode("Generic " + m_serviceName);
}

} // namespace krel
