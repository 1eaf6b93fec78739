#pragma once

#include "session/SessionClock.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// One split message whose pieces are being collected.
class CKrelSplittedMessage {
public:
    CKrelSplittedMessage(unsigned total, int64_t now);

    unsigned Total() const { return static_cast<unsigned>(m_slots.size()); }
    unsigned Received() const { return m_received; }
    int64_t LastActivity() const { return m_lastActivity; }
    size_t StoredBytes() const { return m_bytes; }

    // Stores a piece in its slot (1-based). A duplicate or an index beyond the total is
    // ignored; returns true when the piece was stored.
    bool Store(unsigned index, std::string piece, int64_t now);
    bool Complete() const { return m_received == m_slots.size(); }
    // The pieces joined in index order.
    std::string Join() const;

private:
    std::vector<std::optional<std::string>> m_slots;
    unsigned m_received = 0;
    size_t m_bytes = 0;
    int64_t m_lastActivity;
};

// What ProcessChunk did with a message.
enum class ChunkResult : int {
    NotAChunk = 0, // not a piece: go on with the message unchanged
    Completed = 1, // the piece completed its message: the header block holds the whole text
    Stored = 2,    // the piece was collected (or ignored): swallow the message
    Malformed = 3, // a bad or over-limit chunk header: not collected, go on unchanged
};

// The parsed value of a "KrelChunk" header.
struct ChunkHeader {
    uint64_t id = 0;
    unsigned index = 0;
    unsigned total = 0;
};

// Parses "<hex id>-<index>/<total>": 1 to 16 hexadecimal digits for a non-zero id, decimal
// digits only for index and total, 1 <= index <= total <= kMaxChunkPieces.
[[nodiscard]] std::optional<ChunkHeader> ParseChunkHeader(std::string_view value);

// Collects the pieces of split messages of one connection by their id and gives the whole
// text back when the last one arrives.
class CMessageDefragmenter {
public:
    // Idle time after which a split message is dropped.
    static constexpr int64_t kExpirySeconds = 30;
    // Split messages one connection may have open at once; further new ids are refused.
    static constexpr size_t kMaxOpenMessages = 64;
    // Bytes one piece may carry (a whole switchboard payload).
    static constexpr size_t kMaxPieceBytes = 64 * 1024;

    explicit CMessageDefragmenter(SecondsClock clock = &SystemSeconds);

    // Handles one message. On Completed, headerBlock holds the reassembled text and body is
    // emptied.
    [[nodiscard]] ChunkResult ProcessChunk(std::string& headerBlock, std::string& body);

    // Drops every split message idle for more than kExpirySeconds.
    void Purge();

    size_t OpenMessages() const { return m_messages.size(); }
    // Seconds until the next Purge drops a split message (0 when one is due); nothing while
    // none is open.
    [[nodiscard]] std::optional<int64_t> SecondsUntilExpiry() const;

private:
    SecondsClock m_clock;
    std::map<uint64_t, CKrelSplittedMessage> m_messages;
};

} // namespace krel
