#pragma once

#include <array>
#include <ctime>
#include <string>
#include <string_view>

namespace krel {

// The status bar's message history: a ring of the last 15 messages, each stamped with the local
// time as "[%d/%m/%Y %H:%M:%S] ", shown oldest first in the status bitmap's tool tip.
class CStatusHistory {
public:
    static constexpr int kSize = 15;

    // Stores the stamped text in the next slot.
    void Add(std::string_view text, std::time_t now);
    // The non-empty messages from the oldest to the newest, each but the newest followed by
    // CR LF.
    [[nodiscard]] std::string ToolTipText() const;

    [[nodiscard]] const std::array<std::string, kSize>& Slots() const { return m_slots; }
    [[nodiscard]] int Next() const { return m_next; }

private:
    std::array<std::string, kSize> m_slots;
    int m_next = 0;
};

// The stamp of a message: the local time as "[%d/%m/%Y %H:%M:%S] ".
[[nodiscard]] std::string StatusTimeStamp(std::time_t now);

} // namespace krel
