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
    enum Direction : size_t { kSent = 0, kReceived = 1 };
    // Where an entry's digest lives: its direction's ring, and its position there.
    struct Slot {
        size_t direction;
        size_t position;
    };

    void Add(Direction direction, Digest digest);
    // The bits of a digest kept in an entry, and where the index starts looking for an entry.
    static uint32_t Fingerprint(Digest digest);
    size_t HomeOf(uint32_t entry) const;
    static uint32_t Entry(Digest digest, Slot slot);
    Slot SlotOf(uint32_t entry) const;
    Digest DigestAt(Slot slot) const { return m_rings[slot.direction].digests[slot.position]; }
    void Index(Slot slot);
    void Unindex(Slot slot);
    void GrowIndex();

    // The latest digests of each direction, oldest first from `next` once the ring is full.
    struct Ring {
        std::vector<Digest> digests;
        size_t next = 0;
    };
    Ring m_rings[2];
    // One index over both rings, so that a look-up costs the same whether the record holds one
    // digest or all of them: open addressing with linear probing, never more than half full.
    // An entry holds 16 bits of its digest above the ring slot plus one (0: empty), so that a
    // look-up of a new digest is mostly settled in the index alone. It grows with the rings, so
    // that a key that carried a few texts keeps a small record.
    std::vector<uint32_t> m_index;
    size_t m_count = 0;
    static_assert(2 * kMaxDigests < 0xFFFF, "ring slots are indexed as 16-bit numbers");
};

} // namespace krel
