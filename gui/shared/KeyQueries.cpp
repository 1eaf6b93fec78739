/*
 * Answers the key list's questions about a key from its own interface: plug-in ownership,
 * properties support, dimming, and the texts of its id and date.
 */
#include "gui/shared/KeyQueries.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace krel {

bool IsKeyWritable(const CAbstractAsymKey& key) {
    return key.GetPluginName().empty() || key.CanRemoveFromStorage();
}

bool IsKeyLocked(const CAbstractAsymKey& key) {
    return !key.GetPluginName().empty();
}

bool OffersProperties(CAbstractAsymKey& key) {
    // Nonzero from ShowProperties(0) means the key has properties; UsesKeyPropertyDialog then
    // tells 1 apart from any other value.
    return key.ShowProperties(0) != 0;
}

bool UsesKeyPropertyDialog(CAbstractAsymKey& key) {
    return key.ShowProperties(0) == 1;
}

bool IsKeyDimmed(const CAbstractAsymKey& key) {
    if (IsOwnKey(key))
        return !key.IsOpen();
    return key.IsExpired() || key.IsDisabled();
}

std::string KeyIdText(const CAbstractAsymKey& key) {
    const uint64_t id = key.GetId();
    if (id == kUnknownKeyId)
        return "Krel 1.x";
    char text[24];
    // 24 bytes hold "0x", 16 digits and the terminator; zero-padding keeps the width fixed, so 255
    // prints as 0x00000000000000ff.
    std::snprintf(text, sizeof text, "0x%016" PRIx64, id);
    return text;
}

std::string FormatKeyDate(uint64_t seconds) {
    if (seconds == 0)
        return "-";
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return "-";
    char text[32];
    if (std::strftime(text, sizeof text, "%d/%m/%Y", &local) == 0)
        return "-";
    return text;
}

} // namespace krel
