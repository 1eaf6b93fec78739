#include "session/ReplayRecord.h"

#include <algorithm>
#include <bit>
#include <cryptopp/sha.h>

namespace krel {

CReplayRecord::Digest CReplayRecord::DigestOf(std::string_view bytes) {
    // The first 64 bits of SHA-256: only texts that decrypted under the key are recorded, so
    // nobody without the key chooses what is compared against.
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(
        digest, reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    Digest value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | digest[i];
    return value;
}

size_t CReplayRecord::Window::Home(Digest digest) const {
    // The digests are uniform already; the multiplication spreads any that are not (a test's
    // small numbers) over the top bits, which pick the slot.
    const uint64_t mixed = digest * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed >> (64 - std::countr_zero(m_index.size())));
}

void CReplayRecord::Window::Index(size_t position) {
    const size_t mask = m_index.size() - 1;
    size_t slot = Home(m_ring[position]);
    while (m_index[slot] != 0)
        slot = (slot + 1) & mask;
    m_index[slot] = static_cast<uint16_t>(position + 1);
}

void CReplayRecord::Window::Unindex(size_t position) {
    const size_t mask = m_index.size() - 1;
    size_t hole = Home(m_ring[position]);
    while (m_index[hole] != position + 1)
        hole = (hole + 1) & mask;
    // Later entries of the same run move back into the hole when their home lies at or before
    // it, so that every entry stays reachable from its home without a gap.
    for (size_t slot = (hole + 1) & mask; m_index[slot] != 0; slot = (slot + 1) & mask) {
        const size_t home = Home(m_ring[m_index[slot] - 1u]);
        const bool homeInGap =
            hole <= slot ? (hole < home && home <= slot) : (hole < home || home <= slot);
        if (homeInGap)
            continue;
        m_index[hole] = m_index[slot];
        hole = slot;
    }
    m_index[hole] = 0;
}

void CReplayRecord::Window::GrowIndex() {
    m_index.assign(std::max<size_t>(64, m_index.size() * 2), 0);
    for (size_t position = 0; position < m_ring.size(); ++position)
        Index(position);
}

void CReplayRecord::Window::Add(Digest digest) {
    if (m_ring.size() < kMaxDigests) {
        m_ring.push_back(digest);
        if (m_ring.size() * 2 > m_index.size())
            GrowIndex(); // indexes the new digest too
        else
            Index(m_ring.size() - 1);
        return;
    }
    Unindex(m_next);
    m_ring[m_next] = digest;
    Index(m_next);
    m_next = (m_next + 1) % kMaxDigests;
}

bool CReplayRecord::Window::Has(Digest digest) const {
    if (m_index.empty())
        return false;
    const size_t mask = m_index.size() - 1;
    for (size_t slot = Home(digest); m_index[slot] != 0; slot = (slot + 1) & mask)
        if (m_ring[m_index[slot] - 1u] == digest)
            return true;
    return false;
}

void CReplayRecord::NoteSent(Digest digest) {
    m_sent.Add(digest);
}

void CReplayRecord::NoteReceived(Digest digest) {
    m_received.Add(digest);
}

CReplayRecord::Seen CReplayRecord::Check(Digest digest) const {
    if (m_sent.Has(digest))
        return Seen::Reflected;
    if (m_received.Has(digest))
        return Seen::Replayed;
    return Seen::New;
}

} // namespace krel
