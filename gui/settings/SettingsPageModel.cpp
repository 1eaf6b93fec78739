/*
 * Shared helpers for page models: a policy test that greys controls, and parsing of typed numbers
 * into the 32-bit range.
 */
#include "gui/settings/SettingsPageModel.h"

#include "foundation/ConfigManager.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace krel {

bool CSettingsPageModel::PolicyGreys(std::initializer_list<int> intSettings,
                                     std::initializer_list<int> stringSettings) {
    // With greying off, locked settings never grey a control.
    if (GetIntSetting(GrayGPOSetOptions) == 0)
        return false;
    for (const int n : intSettings)
        if (IsIntSettingLocked(n) != 0)
            return true;
    for (const int n : stringSettings)
        if (IsStringSettingLocked(n) != 0)
            return true;
    return false;
}

bool ParseDecimal(const std::string& text, int64_t& value) {
    size_t begin = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    // Empty or all-space text is no number.
    if (begin == std::string::npos)
        return false;
    if (text[begin] == '+')
        ++begin;
    const char* first = text.data() + begin;
    const char* last = text.data() + end + 1;
    const bool negative = first != last && *first == '-';
    int64_t parsed = 0;
    const auto [ptr, error] = std::from_chars(first, last, parsed);
    // Trailing characters or a bad format fail; only an overflow gets through.
    if (ptr != last || (error != std::errc() && error != std::errc::result_out_of_range))
        return false;
    // A number beyond the range counts as its end of the range.
    if (error == std::errc::result_out_of_range)
        parsed = negative ? INT32_MIN : INT32_MAX;
    // For example, " 3000000000" parses in 64 bits and is clamped to 2147483647, and
    // "-99999999999999999999" overflows int64 and becomes INT32_MIN.
    value = std::clamp<int64_t>(parsed, INT32_MIN, INT32_MAX);
    return true;
}

} // namespace krel
