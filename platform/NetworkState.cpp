#include "platform/NetworkState.h"

#include <fstream>
#include <sstream>
#include <string>

namespace krel {

bool HasDefaultRoute() {
    // /proc/net/route: a header line, then "Iface Destination Gateway Flags ..." in hex; the
    // default route has destination 00000000 and the "up" flag (1).
    std::ifstream routes("/proc/net/route");
    std::string line;
    if (!std::getline(routes, line))
        return false;
    int lines = 0;
    while (std::getline(routes, line) && ++lines <= 4096) {
        std::istringstream fields(line);
        std::string name;
        std::string destination;
        std::string gateway;
        unsigned flags = 0;
        if (!(fields >> name >> destination >> gateway >> std::hex >> flags))
            continue;
        if (destination == "00000000" && (flags & 1u) != 0 && name != "lo")
            return true;
    }
    return false;
}

} // namespace krel
