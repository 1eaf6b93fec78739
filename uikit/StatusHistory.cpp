/*
 * Keeps the last kSize status messages in a fixed ring and renders them for a tool tip. Add
 * overwrites the oldest slot, and ToolTipText walks the ring from m_next.
 */
#include "uikit/StatusHistory.h"

namespace krel {

std::string StatusTimeStamp(std::time_t now) {
    std::tm local{};
    // A time that cannot be converted still gets a bracketed, empty stamp.
    if (!localtime_r(&now, &local))
        return "[] ";
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof buffer, "[%d/%m/%Y %H:%M:%S] ", &local);
    return std::string(buffer, n);
}

void CStatusHistory::Add(std::string_view text, std::time_t now) {
    m_slots[static_cast<size_t>(m_next)] = StatusTimeStamp(now) + std::string(text);
    m_next = (m_next + 1) % kSize;
}

std::string CStatusHistory::ToolTipText() const {
    std::string out;
    for (int i = 0; i < kSize - 1; ++i) {
        // m_next is the oldest slot. After 3 adds, m_next is 3: the loop visits slots 3–14, 0 and
        // 1, skips the empty ones, and slot 2, the newest, is appended last without CR LF.
        const std::string& m = m_slots[static_cast<size_t>((m_next + i) % kSize)];
        if (!m.empty())
            out += m + "\r\n";
    }
    out += m_slots[static_cast<size_t>((m_next + kSize - 1) % kSize)];
    return out;
}

} // namespace krel
