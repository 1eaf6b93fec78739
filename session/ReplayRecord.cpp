#include "session/ReplayRecord.h"

#include <algorithm>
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

void CReplayRecord::Window::Add(Digest digest) {
    if (m_digests.size() < kMaxDigests) {
        m_digests.push_back(digest);
        return;
    }
    m_digests[m_next] = digest;
    m_next = (m_next + 1) % kMaxDigests;
}

bool CReplayRecord::Window::Has(Digest digest) const {
    return std::find(m_digests.begin(), m_digests.end(), digest) != m_digests.end();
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
