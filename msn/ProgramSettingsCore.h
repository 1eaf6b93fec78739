#pragma once

#include "foundation/SettingsCore.h"

namespace krel {

class ServiceList;
class SymmetricCipherList;
class AsymmetricNegotiatorList;

// The settings sheet's view of the core: the cipher and negotiator lists' orders and the
// service list's IM client configurators. The lists must outlive it.
class CProgramSettingsCore : public CSettingsCore {
public:
    CProgramSettingsCore(ServiceList& services, SymmetricCipherList& ciphers,
                         AsymmetricNegotiatorList& negotiators);

    PreferenceListState GetPreferenceList(PreferenceListKind kind) override;
    bool SetPreferenceOrders(const std::vector<int>& ciphers,
                             const std::vector<int>& negotiators) override;
    std::vector<IMClientState> GetIMClients() override;
    void CheckIMClients() override;
    bool ApplyIMClient(size_t index, const IMClientChoices& choices) override;
    void UpdateListeners() override;

private:
    ServiceList& m_services;
    SymmetricCipherList& m_ciphers;
    AsymmetricNegotiatorList& m_negotiators;
};

} // namespace krel
