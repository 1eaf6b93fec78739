/*
 * Reassembles split messages. ParseChunkHeader reads a piece's "KrelChunk" value, and ProcessChunk
 * files the piece's text in a CKrelSplittedMessage keyed by id. When every slot is filled,
 * ProcessChunk hands the joined text back in place of the message. The map of open messages is
 * shared by ProcessChunk, Purge and SecondsUntilExpiry, all timed by the injected clock. Idle
 * messages go only when Purge is called, and SecondsUntilExpiry tells when the next call will drop
 * one.
 */
#include "session/MessageDefragmenter.h"

#include "foundation/HeaderLines.h"
#include "session/InbandHeaders.h"
#include "session/MessageFragmenter.h"

#include <algorithm>
#include <climits>

namespace krel {

CKrelSplittedMessage::CKrelSplittedMessage(unsigned total, int64_t now)
    : m_slots(total), m_lastActivity(now) {}

bool CKrelSplittedMessage::Store(unsigned index, std::string piece, int64_t now) {
    // Slots are 1-based. Refusing a filled slot keeps m_received counting distinct pieces, so
    // repeating one piece can never reach Complete().
    if (index == 0 || index > m_slots.size() || m_slots[index - 1].has_value())
        return false;
    m_bytes += piece.size();
    m_slots[index - 1] = std::move(piece);
    ++m_received;
    m_lastActivity = now;
    return true;
}

std::string CKrelSplittedMessage::Join() const {
    std::string out;
    out.reserve(m_bytes);
    for (const auto& slot : m_slots)
        if (slot)
            out += *slot;
    return out;
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal digits only, at most two of them (the limit is 20).
std::optional<unsigned> SmallNumber(std::string_view text) {
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

} // namespace

std::optional<ChunkHeader> ParseChunkHeader(std::string_view value) {
    // Trailing blanks and tabs are cut. An all-blank value becomes empty, because npos + 1 wraps
    // to 0, and it then fails the dash test.
    value = std::string_view(value).substr(0, value.find_last_not_of(" \t") + 1);
    const size_t dash = value.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view idText = value.substr(0, dash);
    const std::string_view rest = value.substr(dash + 1);
    const size_t slash = rest.find('/');
    // Sixteen hex digits fill exactly 64 bits, so the shifts below cannot overflow the id.
    if (slash == std::string_view::npos || idText.empty() || idText.size() > 16)
        return std::nullopt;
    ChunkHeader header;
    for (char c : idText) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return std::nullopt;
        header.id = (header.id << 4) | static_cast<uint64_t>(digit);
    }
    // Example: "00000000000000ab-2/3" gives id 0xab, index 2 and total 3; a leading zero as in
    // "03" is accepted.
    const auto index = SmallNumber(rest.substr(0, slash));
    const auto total = SmallNumber(rest.substr(slash + 1));
    if (header.id == 0 || !index || !total || *index < 1 || *index > *total ||
        *total > kMaxChunkPieces)
        return std::nullopt;
    header.index = *index;
    header.total = *total;
    return header;
}

CMessageDefragmenter::CMessageDefragmenter(SecondsClock clock) : m_clock(std::move(clock)) {}

ChunkResult CMessageDefragmenter::ProcessChunk(std::string& headerBlock, std::string& body) {
    if (HeaderValueView(headerBlock, "Content-Type") != "text/x-velmar" ||
        !inband::HasHeader(headerBlock, "KrelChunk"))
        return ChunkResult::NotAChunk;
    const auto header = ParseChunkHeader(GetHeaderValue(headerBlock, "KrelChunk"));
    if (!header)
        return ChunkResult::Malformed;

    std::string piece = GetMessageBody(headerBlock);
    if (piece.size() + body.size() > kMaxPieceBytes)
        return ChunkResult::Malformed;
    piece += body;

    const int64_t now = m_clock();
    auto it = m_messages.find(header->id);
    if (it == m_messages.end()) {
        if (m_messages.size() >= kMaxOpenMessages)
            return ChunkResult::Malformed;
        // The first piece to arrive fixes the total. A later piece announcing a different total is
        // still filed against this one.
        it = m_messages.try_emplace(header->id, header->total, now).first;
    }
    // A duplicate, or an index beyond the total the first piece announced, is swallowed.
    it->second.Store(header->index, std::move(piece), now);
    if (!it->second.Complete())
        return ChunkResult::Stored;
    headerBlock = it->second.Join();
    body.clear();
    // Erasing the entry frees the id, so a later message that reuses it starts from empty slots.
    m_messages.erase(it);
    return ChunkResult::Completed;
}

void CMessageDefragmenter::Purge() {
    const int64_t now = m_clock();
    std::erase_if(m_messages, [now](const auto& entry) {
        // The test is strictly more than 30 s: with last activity at 100, the entry survives at
        // 130 and goes at 131.
        return now - entry.second.LastActivity() > kExpirySeconds;
    });
}

std::optional<int64_t> CMessageDefragmenter::SecondsUntilExpiry() const {
    if (m_messages.empty())
        return std::nullopt;
    const int64_t now = m_clock();
    int64_t soonest = INT64_MAX;
    for (const auto& entry : m_messages)
        soonest = std::min(soonest, entry.second.LastActivity() + kExpirySeconds + 1 - now);
    return std::max<int64_t>(soonest, 0);
}

} // namespace krel
