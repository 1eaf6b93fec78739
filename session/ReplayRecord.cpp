#include "session/ReplayRecord.h"

#include "crypto/CryptoHelpers.h"
#include "crypto/SipHash.h"

#include <algorithm>
#include <bit>

namespace krel {

CReplayRecord::Digest CReplayRecord::DigestOf(std::string_view bytes) {
    // SipHash-1-3 under a random key of the process: a digest that nobody outside can work out, so
    // that nobody chooses texts whose digests meet; and only texts that decrypted under the
    // session key are recorded at all. Records live no longer than the process.
    static const SipHashKey key = [] {
        SipHashKey bytes{};
        FillRandomBytes(bytes.data(), bytes.size());
        return bytes;
    }();
    return SipHash13(key, bytes);
}

namespace {

constexpr uint64_t kSpread = 0x9E3779B97F4A7C15ull;

} // namespace

uint32_t CReplayRecord::Fingerprint(Digest digest) {
    // The top 16 bits of the digest spread by a multiplication (the digests are uniform
    // already; this spreads any that are not, such as a test's small numbers). Their top bits
    // pick the slot, so that an entry moved in the index tells its home without its digest.
    return static_cast<uint32_t>((digest * kSpread) >> 32) & 0xFFFF0000u;
}

size_t CReplayRecord::HomeOf(uint32_t entry) const {
    return entry >> (32 - std::countr_zero(m_index.size()));
}

uint32_t CReplayRecord::Entry(Digest digest, Slot slot) {
    return Fingerprint(digest) |
           static_cast<uint32_t>(slot.direction * kMaxDigests + slot.position + 1);
}

CReplayRecord::Slot CReplayRecord::SlotOf(uint32_t entry) const {
    const size_t n = (entry & 0xFFFFu) - 1;
    return {n / kMaxDigests, n % kMaxDigests};
}

void CReplayRecord::Index(Slot slot) {
    const uint32_t entry = Entry(DigestAt(slot), slot);
    const size_t mask = m_index.size() - 1;
    size_t i = HomeOf(entry);
    while (m_index[i] != 0)
        i = (i + 1) & mask;
    m_index[i] = entry;
}

void CReplayRecord::Unindex(Slot slot) {
    const uint32_t entry = Entry(DigestAt(slot), slot);
    const size_t mask = m_index.size() - 1;
    size_t hole = HomeOf(entry);
    while (m_index[hole] != entry)
        hole = (hole + 1) & mask;
    // Later entries of the same run move back into the hole when their home lies at or before
    // it, so that every entry stays reachable from its home without a gap.
    for (size_t i = (hole + 1) & mask; m_index[i] != 0; i = (i + 1) & mask) {
        const size_t home = HomeOf(m_index[i]);
        const bool homeInGap = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (homeInGap)
            continue;
        m_index[hole] = m_index[i];
        hole = i;
    }
    m_index[hole] = 0;
}

void CReplayRecord::GrowIndex() {
    m_index.assign(std::max<size_t>(64, m_index.size() * 2), 0);
    for (size_t direction : {kSent, kReceived})
        for (size_t position = 0; position < m_rings[direction].digests.size(); ++position)
            Index({direction, position});
}

void CReplayRecord::Add(Direction direction, Digest digest) {
    Ring& ring = m_rings[direction];
    if (ring.digests.size() < kMaxDigests) {
        ring.digests.push_back(digest);
        ++m_count;
        if (m_count * 2 > m_index.size())
            GrowIndex(); // indexes the new digest too
        else
            Index({direction, ring.digests.size() - 1});
        return;
    }
    const Slot oldest{direction, ring.next};
    Unindex(oldest);
    ring.digests[ring.next] = digest;
    Index(oldest);
    ring.next = (ring.next + 1) % kMaxDigests;
}

void CReplayRecord::NoteSent(Digest digest) {
    Add(kSent, digest);
}

void CReplayRecord::NoteReceived(Digest digest) {
    Add(kReceived, digest);
}

CReplayRecord::Seen CReplayRecord::Check(Digest digest) const {
    if (m_index.empty())
        return Seen::New;
    const uint32_t fingerprint = Fingerprint(digest);
    const size_t mask = m_index.size() - 1;
    bool received = false;
    for (size_t i = HomeOf(fingerprint); m_index[i] != 0; i = (i + 1) & mask) {
        if ((m_index[i] & 0xFFFF0000u) != fingerprint)
            continue;
        const Slot slot = SlotOf(m_index[i]);
        if (DigestAt(slot) != digest)
            continue;
        if (slot.direction == kSent)
            return Seen::Reflected; // this side's own, whatever else it was
        received = true;
    }
    return received ? Seen::Replayed : Seen::New;
}

} // namespace krel
