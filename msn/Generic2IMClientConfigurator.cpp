/*
 * Keeps, for one service, the choice of which of its listeners (direct, SOCKS or both) a
 * hand-configured client uses, held both as two registry values and as two flags guarded by
 * m_lock. The constructor reads the stored values once; SetChoice writes the registry first and
 * then the flags, while IsHandledService and GetChoice read only the flags. The panel texts come
 * from the running nodes and from the service list.
 */
#include "msn/Generic2IMClientConfigurator.h"

#include "foundation/RegistryKey.h"
#include "foundation/ServicePorts.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "msn/ServiceList.h"

namespace krel {

CGeneric2IMClientConfigurator::CGeneric2IMClientConfigurator(std::string service,
                                                             CConfiguratorEnvironment* environment)
    : CAbstractIMClientConfigurator("Generic " + service + " client",
                                    FormatText(kTextOtherClient, service.c_str()), {}, environment),
      m_service(std::move(service)) {
    ReadChoice();
}

void CGeneric2IMClientConfigurator::ReadChoice() {
    const UnlistedClientListeners stored = StoredUnlistedClientListeners(Section());
    const UnlistedClientListeners used = stored.InUse();
    // A stored pair of 0 and 0 counts as both in use, so 1 and 1 are written to make the registry
    // say what the flags will hold.
    if (!stored.direct && !stored.socks) {
        // Both are used, and stored so.
        RegistrySetInt(SectionKey(), kValueUseDirect, 1);
        RegistrySetInt(SectionKey(), kValueUseSOCKS, 1);
    }
    std::lock_guard lock(m_lock);
    m_useDirect = used.direct;
    m_useSocks = used.socks;
}

bool CGeneric2IMClientConfigurator::IsHandledService(const std::string& service, int kind) const {
    if (service != m_service)
        return false;
    std::lock_guard lock(m_lock);
    // Kind 0 is the direct listener and 1 the SOCKS one; any other kind is never handled.
    return (kind == 0 && m_useDirect) || (kind == 1 && m_useSocks);
}

CGeneric2IMClientConfigurator::Choice CGeneric2IMClientConfigurator::GetChoice() const {
    std::lock_guard lock(m_lock);
    if (m_useDirect && m_useSocks)
        return kBoth;
    // Both flags false would also give kSocksOnly, since only m_useDirect decides here.
    return m_useDirect ? kDirectOnly : kSocksOnly;
}

void CGeneric2IMClientConfigurator::SetChoice(Choice choice) {
    // kBoth sets both flags, kDirectOnly gives direct true and socks false, and kSocksOnly the
    // reverse.
    const bool direct = choice != kSocksOnly;
    const bool socks = choice != kDirectOnly;
    RegistrySetInt(SectionKey(), kValueUseDirect, direct ? 1 : 0);
    RegistrySetInt(SectionKey(), kValueUseSOCKS, socks ? 1 : 0);
    std::lock_guard lock(m_lock);
    m_useDirect = direct;
    m_useSocks = socks;
}

std::string CGeneric2IMClientConfigurator::ListenerText(int kind) const {
    // The first node matching service and kind gives the text; further ones are not looked at.
    for (const auto& node : Nodes())
        if (node.service == m_service && node.kind == kind)
            return node.address + ":" + std::to_string(node.port);
    return Text(kTextNotRunning);
}

std::string CGeneric2IMClientConfigurator::ServerText() const {
    return ServiceList::GetLoginServer(m_service);
}

} // namespace krel
