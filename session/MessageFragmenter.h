#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// The largest number of pieces a split message may have; the receiving side refuses more.
inline constexpr unsigned kMaxChunkPieces = 20;

// Cuts a long control text into numbered "text/x-velmar" pieces, each small enough for one
// message of the IM network. A text no longer than the piece length is sent as it is.
class CMessageFragmenter {
public:
    CMessageFragmenter();

    // Fills the piece list. Returns the number of pieces, 0 for an empty text, and -1 (list
    // empty) when the piece length is 0 or the text would need more than kMaxChunkPieces
    // pieces: the receiver would never reassemble it, so it is not sent at all.
    [[nodiscard]] int Split(std::string_view text, size_t pieceLength);

    const std::vector<std::string>& Pieces() const { return m_pieces; }

    // The source of split-message ids (never 0); the default draws from the operating
    // system's generator. Tests may fix it.
    void SetIdSource(std::function<uint64_t()> source) { m_idSource = std::move(source); }

    // The header line block of one piece, without its share of the text.
    static std::string PieceHeader(uint64_t id, unsigned index, unsigned total);

private:
    std::vector<std::string> m_pieces;
    std::function<uint64_t()> m_idSource;
};

} // namespace krel
