#pragma once

#include "msn/MessengerConfigurator.h"

namespace krel {

// "Microsoft Windows Messenger": section "Windows Messenger", key
// "Software\Microsoft\MessengerService\", executable "msmsgs.exe", autostart entry "msmsgs".
class CWindowsMessengerConfigurator : public CMessengerConfigurator {
public:
    explicit CWindowsMessengerConfigurator(CConfiguratorEnvironment* environment = nullptr);
};

} // namespace krel
