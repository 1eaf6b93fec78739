#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace krel {

// What one session key has carried: digests of the encrypted texts and tokens sent and received
// under it. One key serves both directions and the texts carry no counter, so the digests are
// what tells an exact replay, or a text of this side sent back to it, from a new text of the
// peer. Packing puts random bytes into every text, so two texts that were written apart do not
// look alike. Each direction keeps the latest kMaxDigests; a text older than that is not
// recognised any more.
class CReplayRecord {
public:
    static constexpr size_t kMaxDigests = 4096;

    enum class Seen {
        New,
        Replayed,  // received under this key before
        Reflected, // sent by this side under this key
    };

    using Digest = uint64_t;
    // The digest of an encrypted text or token as it travels, once its transport encoding is
    // taken off (Base64 has several spellings of the same bytes).
    [[nodiscard]] static Digest DigestOf(std::string_view bytes);

    void NoteSent(Digest digest);
    // Only what decrypted under the key, so that a flood of forgeries cannot push the genuine
    // texts out of the record.
    void NoteReceived(Digest digest);
    [[nodiscard]] Seen Check(Digest digest) const;

private:
    // The latest digests in a ring, with an index beside it so that a look-up costs the same
    // whether the ring holds one digest or kMaxDigests.
    class Window {
    public:
        void Add(Digest digest);
        bool Has(Digest digest) const;

    private:
        // Where the index starts looking for a digest.
        size_t Home(Digest digest) const;
        void Index(size_t position);
        void Unindex(size_t position);
        void GrowIndex();

        std::vector<Digest> m_ring;
        size_t m_next = 0; // the oldest digest once the ring is full
        // Open addressing with linear probing, never more than half full: each slot holds a
        // position in the ring plus one, 0 when it is empty. It grows with the ring, so that a
        // key that carried a few texts keeps a small record.
        std::vector<uint16_t> m_index;
    };
    static_assert(kMaxDigests < UINT16_MAX, "ring positions are indexed as 16-bit numbers");

    Window m_sent;
    Window m_received;
};

} // namespace krel
