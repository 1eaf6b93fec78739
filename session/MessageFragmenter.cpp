/*
 * Splits a long text into pieces that share a generated non-zero id. Each piece carries a header
 * with that id, its 1-based index and the total, in the form ParseChunkHeader accepts. Split
 * rebuilds the list on each call.
 */
#include "session/MessageFragmenter.h"

#include "session/ChunkId.h"

#include <cinttypes>
#include <cstdio>

namespace krel {

CMessageFragmenter::CMessageFragmenter() : m_idSource(&NewChunkId) {}

std::string CMessageFragmenter::PieceHeader(uint64_t id, unsigned index, unsigned total) {
    char line[64];
    // The id is always 16 zero-padded lowercase hex digits, the most the parser takes. The blank
    // line ends the header block.
    std::snprintf(line, sizeof line, "%016" PRIx64 "-%u/%u\r\n\r\n", id, index, total);
    // "MIME Version" with a blank is what every peer sends and expects.
    return std::string("MIME Version: 1.0\r\nContent-Type: text/x-velmar\r\nKrelChunk: ") + line;
}

int CMessageFragmenter::Split(std::string_view text, size_t pieceLength) {
    m_pieces.clear();
    if (pieceLength == 0)
        return -1;
    if (text.empty())
        return 0;
    if (text.size() <= pieceLength) {
        m_pieces.emplace_back(text);
        return 1;
    }
    // Rounds up: 2500 bytes in pieces of 1000 give 3, and the last carries 500.
    const size_t total = (text.size() + pieceLength - 1) / pieceLength;
    if (total > kMaxChunkPieces)
        return -1;
    uint64_t id = 0;
    // Id 0 is drawn again because the parser refuses it.
    while (id == 0)
        id = m_idSource();
    m_pieces.reserve(total);
    for (size_t i = 0; i < total; ++i) {
        std::string piece =
            PieceHeader(id, static_cast<unsigned>(i + 1), static_cast<unsigned>(total));
        piece += text.substr(i * pieceLength, pieceLength);
        m_pieces.push_back(std::move(piece));
    }
    return static_cast<int>(total);
}

} // namespace krel
