/*
 * Maps each conversation notice kind to its sound setting, balloon icon and balloon colour, and
 * filters out balloon texts repeated within a time window. The icon numbers index the balloon
 * strip drawn in MainFrameResources.cpp. Several kinds share one row.
 */
#include "gui/mainwindow/NotificationStyle.h"

#include "foundation/ConfigManager.h"

#include <algorithm>

namespace krel {

NotificationStyle NotificationStyleFor(int kind) {
    constexpr uint32_t kRed = 0x009664FF;
    constexpr uint32_t kBlue = 0x00FFBE9A;
    constexpr uint32_t kGreen = 0x0096FF64;
    constexpr uint32_t kYellow = 0x0064FAFA;
    constexpr uint32_t kPaleBlue = 0x00FFDDCC;
    switch (kind) {
    case 1:
    case 10:
    case 18:
        return {SoundNoCrypt, 0, kRed};
    case 2:
    case 14:
        return {SoundDH, 1, kBlue};
    case 3:
    case 15:
        return {SoundRSA, 2, kGreen};
    case 4:
        return {SoundRSA, 8, kGreen};
    case 5:
        return {SoundRSA, 9, kGreen};
    case 6:
        return {SoundRSA, 10, kGreen};
    case 9:
        return {SoundWaitAnswer, 5, kYellow};
    case 11:
    case 17:
    case 19:
        return {SoundRefused, 4, kYellow};
    case 12:
        return {SoundError, 3, kRed};
    case 13:
        return {SoundRefused, 3, kRed};
    case 16:
        return {std::nullopt, 6, kYellow};
    case 20:
        return {std::nullopt, 7, kBlue};
    case 21:
        return {std::nullopt, 7, kPaleBlue};
    case 22:
        return {std::nullopt, 7, kGreen};
    case 23:
        return {std::nullopt, 7, kYellow};
    case 24:
        return {std::nullopt, 7, kRed};
    // Kinds without a case, such as 7 and 8, get all three fields empty.
    default:
        return {};
    }
}

bool CBalloonRegulator::Admit(const std::string& text, int64_t nowSeconds) {
    bool repeated = false;
    // One pass both drops entries at least 13 s old and looks for an equal text among the rest. An
    // expired equal text is dropped before it is compared, so it does not count. For example, with
    // a text shown at 100, the same text at 112 is refused, while at 113 it is admitted and
    // stamped 113.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& entry) {
                                       if (nowSeconds - entry.shownAt >= kRepeatSeconds)
                                           return true;
                                       if (entry.text == text)
                                           repeated = true;
                                       return false;
                                   }),
                    m_entries.end());
    if (!repeated)
        m_entries.push_back({text, nowSeconds});
    return !repeated;
}

} // namespace krel
