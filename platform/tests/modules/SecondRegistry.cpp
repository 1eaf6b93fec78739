// A shared object with its own copy of the registry layer, as every plug-in that links the
// platform library has: the registry tests load it beside the test program's own copy.

#include "platform/Registry.h"

#include <cstdint>
#include <span>
#include <string_view>

// Writes a REG_SZ value through this copy; 0 on success.
extern "C" __attribute__((visibility("default"))) int
SecondRegistryWrite(const char* path, const char* name, const char* text) {
    const std::string_view value(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
    return krel::reg::SetValue(krel::HKEY_CURRENT_USER, path, name, krel::REG_SZ,
                               std::span<const uint8_t>(bytes, value.size())) == krel::RegStatus::Ok
               ? 0
               : 1;
}
