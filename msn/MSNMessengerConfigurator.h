#pragma once

#include "msn/MessengerConfigurator.h"

namespace krel {

// "Microsoft MSN Messenger 6.x / 7.x / 8": section "MSN Messenger", key
// "Software\Microsoft\MSNMessenger\", executable "msnmsgr.exe", autostart entry "msnmsgr".
// It always points the client at the listener itself; where the redirector is there and the
// user wants it, the client's rules only mark its port 1863.
class CMSNMessengerConfigurator : public CMessengerConfigurator {
public:
    explicit CMSNMessengerConfigurator(CConfiguratorEnvironment* environment = nullptr);

    bool Activate(IMServiceNode& node) override;

    // The rules value written beside the client's own settings: port 1863 marked, and port
    // 1863 unmarked.
    static std::vector<uint8_t> MarkerRules();
};

} // namespace krel
