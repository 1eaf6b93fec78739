/*
 * Builds the client side of an NTLM exchange. Initialize emits a fixed negotiate message. Step
 * parses the server's challenge with ParseChallenge and derives a response key from the stored
 * password. It computes version 2 responses when the challenge carries target information and
 * version 1 responses otherwise, then packs them with the account names into the authenticate
 * message. The context moves from Fresh to Negotiated to Done, and any failure also moves it to
 * Done, so one object serves one exchange. Keys derived from the password are wiped once each
 * response is computed, and the password is wiped when the context is destroyed.
 */
#include "platform/SecurityContext.h"

#include "platform/AsciiCase.h"
#include "platform/SecureWipe.h"

// Defined before the Crypto++ headers so that they expose the MD4 and MD5 of their Weak namespace,
// which the NTLM hashes below need.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <chrono>
#include <cryptopp/des.h>
#include <cryptopp/hmac.h>
#include <cryptopp/md4.h>
#include <cryptopp/md5.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>

namespace krel {
namespace ntlm {
namespace {

// Built with an explicit length because a plain literal would stop at the embedded NUL; these 8
// bytes open every message sent and are checked on every challenge received.
constexpr std::string_view kSignature{"NTLMSSP\0", 8};            // the name and its NUL
constexpr uint64_t kUnixEpochIn1601Ticks = 116444736000000000ULL; // 100 ns ticks
constexpr uint16_t kAvEol = 0;
constexpr uint16_t kAvTimestamp = 7;

const CryptoPP::byte* Bytes(std::string_view s) {
    return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

std::string Md4(std::string_view data) {
    CryptoPP::Weak::MD4 h;
    std::string out(CryptoPP::Weak::MD4::DIGESTSIZE, '\0');
    h.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()), Bytes(data), data.size());
    return out;
}

std::string Md5(std::string_view data) {
    CryptoPP::Weak::MD5 h;
    std::string out(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
    h.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()), Bytes(data), data.size());
    return out;
}

std::string HmacMd5(std::string_view key, std::string_view data) {
    CryptoPP::HMAC<CryptoPP::Weak::MD5> h(Bytes(key), key.size());
    std::string out(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
    h.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()), Bytes(data), data.size());
    return out;
}

// Spreads 7 key bytes over the 8 bytes of a DES key (the low bit of each is parity).
std::string DesKeyFrom7(std::string_view k) {
    // Each output byte takes the next 7 bits of the 56-bit input in its upper bits, so seven bytes
    // of 0xFF give eight bytes of 0xFE; the caller must pass at least 7 bytes.
    const auto b = [&](size_t i) { return static_cast<uint8_t>(k[i]); };
    std::string key(8, '\0');
    key[0] = static_cast<char>(b(0) & 0xFE);
    key[1] = static_cast<char>(((b(0) << 7) | (b(1) >> 1)) & 0xFE);
    key[2] = static_cast<char>(((b(1) << 6) | (b(2) >> 2)) & 0xFE);
    key[3] = static_cast<char>(((b(2) << 5) | (b(3) >> 3)) & 0xFE);
    key[4] = static_cast<char>(((b(3) << 4) | (b(4) >> 4)) & 0xFE);
    key[5] = static_cast<char>(((b(4) << 3) | (b(5) >> 5)) & 0xFE);
    key[6] = static_cast<char>(((b(5) << 2) | (b(6) >> 6)) & 0xFE);
    key[7] = static_cast<char>((b(6) << 1) & 0xFE);
    return key;
}

// Encrypts one block with a single DES key made from 7 bytes; block8 must hold at least 8 bytes,
// since ProcessBlock reads a full block.
std::string DesEncryptBlock(std::string_view key7, std::string_view block8) {
    const std::string key = DesKeyFrom7(key7);
    CryptoPP::DESEncryption des(Bytes(key), key.size());
    std::string out(8, '\0');
    des.ProcessBlock(Bytes(block8), reinterpret_cast<CryptoPP::byte*>(out.data()));
    return out;
}

void PutLe16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutLe64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Reads s[at] and s[at + 1] unchecked, so callers keep at + 2 within the text; GetLe32 and GetLe64
// are built from it and inherit that rule.
uint16_t GetLe16(std::string_view s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1])
                                                                   << 8);
}
uint32_t GetLe32(std::string_view s, size_t at) {
    return static_cast<uint32_t>(GetLe16(s, at)) | static_cast<uint32_t>(GetLe16(s, at + 2)) << 16;
}
uint64_t GetLe64(std::string_view s, size_t at) {
    return static_cast<uint64_t>(GetLe32(s, at)) | static_cast<uint64_t>(GetLe32(s, at + 4)) << 32;
}

// Reads a (length, allocated, offset) field descriptor; nullopt when it points outside.
std::optional<std::string_view> Field(std::string_view msg, size_t at) {
    // The descriptor itself is 8 bytes: a 2-byte length, a 2-byte allocated size that is ignored,
    // and a 4-byte offset.
    if (at + 8 > msg.size())
        return std::nullopt;
    const size_t len = GetLe16(msg, at);
    const size_t offset = GetLe32(msg, at + 4);
    // An empty field yields an empty view whatever its offset, so a zero length with a stray
    // offset is not an error.
    if (len == 0)
        return std::string_view{};
    // Tested as len > size - offset only after offset <= size, so the subtraction cannot wrap the
    // way offset + len could overflow.
    if (offset > msg.size() || len > msg.size() - offset)
        return std::nullopt;
    return msg.substr(offset, len);
}

// Non-Unicode form of a text: the ASCII characters as they are, others as '?'.
std::string Oem(std::string_view s) {
    std::string out;
    // A byte below 0x80 is kept, a lead byte of a multi-byte sequence becomes one '?', and
    // continuation bytes (10xxxxxx) are dropped, so "é" (C3 A9) yields a single '?'.
    for (unsigned char c : s) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)
            out += '?';
    }
    return out;
}

} // namespace

std::string Utf16Le(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    size_t i = 0;
    // Each pass decodes one sequence: the lead byte fixes its length n and its payload bits, and
    // each continuation byte adds 6 bits. For example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 =
    // 0xE9, written as the bytes E9 00.
    while (i < utf8.size()) {
        const auto c = static_cast<uint8_t>(utf8[i]);
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else {
            // A byte that cannot start a sequence, such as a stray continuation byte or 0xF8 and
            // above, gets n = 0 so that the check below rejects it.
            n = 0;
        }
        bool ok = n > 0 && i + n <= utf8.size();
        for (size_t k = 1; ok && k < n; ++k) {
            const auto cc = static_cast<uint8_t>(utf8[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, code points past U+10FFFF and surrogate halves are rejected; C0 80
        // becomes U+FFFD, and its 80 byte a second U+FFFD.
        if (ok && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
                   cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            cp = 0xFFFD;
            // On any error only the lead byte is consumed, so decoding resumes at the next byte
            // and a truncated sequence such as E2 82 at the end yields one U+FFFD per byte.
            n = 1;
        }
        // A code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // which gives D83D then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            PutLe16(out, static_cast<uint16_t>(0xD800 | (cp >> 10)));
            PutLe16(out, static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            PutLe16(out, static_cast<uint16_t>(cp));
        }
        i += n;
    }
    return out;
}

std::string NtOwfV1(std::string_view password) {
    // The UTF-16 copy of the password is wiped before returning; only the 16-byte MD4 digest
    // leaves.
    std::string wide = Utf16Le(password);
    std::string out = Md4(wide);
    SecureWipeText(wide);
    return out;
}

std::string NtOwfV2(std::string_view password, std::string_view user, std::string_view domain) {
    std::string key = NtOwfV1(password);
    // The user name in ASCII upper case: the server compares account names that way for the
    // characters that matter in practice.
    std::string out = HmacMd5(key, Utf16Le(AsciiUppered(user) + std::string(domain)));
    // Only the intermediate version 1 key is wiped here; the returned 16-byte key is the caller's
    // to wipe, as Step does.
    SecureWipeText(key);
    return out;
}

std::string DesLong(std::string_view key16, std::string_view challenge8) {
    // Made at its full size at once: growing it would free a copy of the key unwiped.
    std::string key(21, '\0');
    // Bytes 16 to 20 stay zero, so the three 7-byte keys are bytes 0–6, bytes 7–13, and bytes
    // 14–15 followed by five zeros; challenge8 must be 8 bytes, and the result is 24.
    key16.copy(key.data(), 16);
    const std::string_view k(key);
    std::string out = DesEncryptBlock(k.substr(0, 7), challenge8) +
                      DesEncryptBlock(k.substr(7, 7), challenge8) +
                      DesEncryptBlock(k.substr(14, 7), challenge8);
    SecureWipeText(key);
    return out;
}

std::string NtV1EssResponse(std::string_view ntOwf, std::string_view serverChallenge,
                            std::string_view clientChallenge) {
    // The first 8 of the 16 MD5 bytes stand in for the server challenge in DesLong, which binds
    // the client challenge into the response.
    const std::string digest = Md5(std::string(serverChallenge) + std::string(clientChallenge));
    return DesLong(ntOwf, std::string_view(digest).substr(0, 8));
}

std::string LmV2Response(std::string_view responseKey, std::string_view serverChallenge,
                         std::string_view clientChallenge) {
    // The 16-byte HMAC plus the 8-byte client challenge gives the 24 bytes an LM field holds.
    return HmacMd5(responseKey, std::string(serverChallenge) + std::string(clientChallenge)) +
           std::string(clientChallenge);
}

V2Response NtV2Response(std::string_view responseKey, std::string_view serverChallenge,
                        std::string_view clientChallenge, uint64_t timestamp,
                        std::string_view targetInfo) {
    // The blob holds 2 version bytes, 6 zeros, an 8-byte time stamp, the 8-byte client challenge,
    // 4 zeros, the target information and 4 zeros. With 40 bytes of target information the blob is
    // 28 + 40 + 4 = 72 bytes and the NT response 16 + 72 = 88.
    std::string blob;
    blob += '\x01'; // response version
    blob += '\x01'; // highest response version understood
    blob.append(6, '\0');
    PutLe64(blob, timestamp);
    blob += clientChallenge;
    blob.append(4, '\0');
    blob += targetInfo;
    blob.append(4, '\0');
    // The proof covers the server challenge and the whole blob, so the time stamp and target
    // information sent back are bound to the key; the second HMAC, over the proof, is the session
    // base key, which Step leaves unused.
    const std::string proof = HmacMd5(responseKey, std::string(serverChallenge) + blob);
    return {proof + blob, HmacMd5(responseKey, proof)};
}

std::optional<Challenge> ParseChallenge(std::string_view message) {
    // 32 bytes cover the fixed header up to the end of the server challenge, and the type at
    // offset 8 must be 2.
    if (message.size() < 32 || message.substr(0, 8) != kSignature || GetLe32(message, 8) != 2)
        return std::nullopt;
    Challenge c;
    // The target name is informational only; some servers send a broken descriptor for it,
    // which is ignored.
    if (const auto target = Field(message, 12))
        c.targetName = *target;
    c.flags = GetLe32(message, 20);
    c.serverChallenge = message.substr(24, 8);
    // Older servers end the message after the challenge; target information follows the
    // 8 reserved bytes when the server announces it.
    if ((c.flags & NegotiateTargetInfo) && message.size() >= 48) {
        const auto info = Field(message, 40);
        // Unlike the target name, a broken target information descriptor rejects the message,
        // since its bytes feed the version 2 proof.
        if (!info)
            return std::nullopt;
        c.targetInfo = *info;
        // Walk the attribute-value pairs: each must fit, and the list must end with EOL.
        size_t at = 0;
        // An empty list counts as ended. A non-empty one without an EOL pair, or with a pair that
        // overruns it, makes the message malformed. Bytes after EOL stay in targetInfo unwalked.
        bool ended = c.targetInfo.empty();
        while (at + 4 <= c.targetInfo.size()) {
            const uint16_t id = GetLe16(c.targetInfo, at);
            const size_t len = GetLe16(c.targetInfo, at + 2);
            // The loop keeps at + 4 <= size, so size - at - 4 cannot wrap.
            if (len > c.targetInfo.size() - at - 4)
                return std::nullopt;
            if (id == kAvEol) {
                ended = true;
                break;
            }
            // A time stamp attribute of any other length is stepped over like an unknown one.
            if (id == kAvTimestamp && len == 8)
                c.timestamp = GetLe64(c.targetInfo, at + 4);
            at += 4 + len;
        }
        if (!ended)
            return std::nullopt;
    }
    return c;
}

} // namespace ntlm

namespace {

// Splits "DOMAIN\user" into its parts; other forms are left as they are.
void SplitDomain(NtlmIdentity& id) {
    // Only the first backslash splits, and only when no domain was given: "CORP\a\b" gives domain
    // "CORP" and user "a\b", while with a domain already set the user keeps its backslash.
    const auto slash = id.user.find('\\');
    if (slash != std::string::npos && id.domain.empty()) {
        id.domain = id.user.substr(0, slash);
        id.user.erase(0, slash + 1);
    }
}

} // namespace

CSecurityContext::CSecurityContext(NtlmIdentity identity) : m_identity(std::move(identity)) {
    // Splitting here means every later step, including the empty-user check in Initialize, sees
    // the user part alone, so "CORP\" counts as having no user.
    SplitDomain(m_identity);
}

CSecurityContext::~CSecurityContext() {
    SecureWipeText(m_identity.password);
}

// Any failure ends the context: with the state at Done, both Initialize and Step refuse every
// later call.
bool CSecurityContext::Fail(std::string why) {
    m_error = std::move(why);
    m_state = State::Done;
    return false;
}

void CSecurityContext::SetFixedInputs(std::string clientChallenge, uint64_t timestamp) {
    m_fixedClientChallenge = std::move(clientChallenge);
    m_fixedTimestamp = timestamp;
    // Stored only: Step uses the challenge only when it is exactly 8 bytes, and the time stamp
    // only when the server sends none.
    m_fixedInputs = true;
}

bool CSecurityContext::Initialize(std::string& token) {
    token.clear();
    if (m_state != State::Fresh)
        return Fail("the security context was already started");
    if (m_identity.user.empty())
        return Fail("NTLM needs a user name");
    using namespace ntlm;
    // The negotiate message is 32 bytes: the signature, type 1, the flags, and two empty 8-byte
    // descriptors.
    token.assign(kSignature);
    PutLe32(token, 1);
    PutLe32(token, NegotiateUnicode | NegotiateOem | RequestTarget | NegotiateNtlm |
                       NegotiateAlwaysSign | NegotiateExtendedSessionSecurity | Negotiate128 |
                       Negotiate56);
    token.append(16, '\0'); // no domain and workstation supplied
    m_state = State::Negotiated;
    return true;
}

bool CSecurityContext::Step(std::string_view challengeToken, std::string& token) {
    using namespace ntlm;
    token.clear();
    if (m_state != State::Negotiated)
        return Fail("the security context expects no challenge now");
    // Checked before parsing, so an oversized token is refused without being walked.
    if (challengeToken.size() > kMaxTokenSize)
        return Fail("the NTLM challenge is too long");
    const auto challenge = ParseChallenge(challengeToken);
    if (!challenge)
        return Fail("the NTLM challenge is malformed");

    std::string clientChallenge = m_fixedClientChallenge;
    // Without fixed inputs, or with a fixed challenge of the wrong size, 8 fresh random bytes come
    // from the operating system.
    if (!m_fixedInputs || clientChallenge.size() != 8) {
        clientChallenge.assign(8, '\0');
        CryptoPP::OS_GenerateRandomBlock(false,
                                         reinterpret_cast<CryptoPP::byte*>(clientChallenge.data()),
                                         clientChallenge.size());
    }
    const bool unicode = (challenge->flags & NegotiateUnicode) != 0;
    // Keeps only the requested bits the server also set, plus one character set: Unicode when the
    // server offers it, otherwise OEM, which also decides how the names below are encoded.
    uint32_t flags =
        challenge->flags & (NegotiateNtlm | NegotiateAlwaysSign | NegotiateExtendedSessionSecurity |
                            NegotiateTargetInfo | Negotiate128 | Negotiate56 | RequestTarget);
    flags |= unicode ? NegotiateUnicode : NegotiateOem;

    std::string lm;
    std::string nt;
    if (!challenge->targetInfo.empty()) {
        // The time stamp comes from the server when it sent one, otherwise from SetFixedInputs,
        // otherwise from the clock.
        uint64_t timestamp = m_fixedTimestamp;
        if (challenge->timestamp) {
            timestamp = *challenge->timestamp;
        } else if (!m_fixedInputs) {
            const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            // Microseconds since 1970 times 10 give 100 ns ticks, shifted by the 1970 offset; one
            // second after 1970 gives 116444736000000000 + 10000000.
            timestamp = kUnixEpochIn1601Ticks + static_cast<uint64_t>(since1970.count()) * 10;
        }
        std::string key = NtOwfV2(m_identity.password, m_identity.user, m_identity.domain);
        // With a server time stamp the LM response is left as zeros: the NT response holds
        // all the proof, and a server that sends the time stamp expects no more.
        lm = challenge->timestamp ? std::string(24, '\0')
                                  : LmV2Response(key, challenge->serverChallenge, clientChallenge);
        nt = NtV2Response(key, challenge->serverChallenge, clientChallenge, timestamp,
                          challenge->targetInfo)
                 .ntResponse;
        SecureWipeText(key);
    } else {
        std::string key = NtOwfV1(m_identity.password);
        // Tested on the agreed flags, so the server must have granted extended session security;
        // the LM field then carries the client challenge and 16 zeros, 24 bytes in all.
        if (flags & NegotiateExtendedSessionSecurity) {
            nt = NtV1EssResponse(key, challenge->serverChallenge, clientChallenge);
            lm = clientChallenge + std::string(16, '\0');
        } else {
            // The LAN Manager hash is never computed: the NT response stands in its place.
            nt = DesLong(key, challenge->serverChallenge);
            lm = nt;
        }
        SecureWipeText(key);
    }

    // Names are converted with the character set chosen above; the password never is, since it
    // reaches the message only through the hashes.
    const auto text = [&](std::string_view s) { return unicode ? Utf16Le(s) : Oem(s); };
    const std::string domain = text(m_identity.domain);
    const std::string user = text(m_identity.user);
    const std::string workstation = text(m_identity.workstation);
    // Each length must fit the 16-bit length of its descriptor.
    if (domain.size() > 0xFFFF || user.size() > 0xFFFF || workstation.size() > 0xFFFF)
        return Fail("the NTLM account name is too long");

    // 8 signature bytes, 4 type bytes, six 8-byte descriptors and 4 flag bytes make 64, so a
    // 24-byte LM response sits at offset 64 and the NT response at 88.
    constexpr size_t kHeader = 64;
    std::string payload;
    token.assign(kSignature);
    PutLe32(token, 3);
    // Each descriptor is written before its data joins the payload, so its offset is the header
    // size plus the payload so far; the call order below fixes the descriptor order in the
    // message.
    const auto putField = [&](std::string_view data) {
        PutLe16(token, static_cast<uint16_t>(data.size()));
        PutLe16(token, static_cast<uint16_t>(data.size()));
        PutLe32(token, static_cast<uint32_t>(kHeader + payload.size()));
        payload += data;
    };
    putField(lm);
    putField(nt);
    putField(domain);
    putField(user);
    putField(workstation);
    putField({}); // no session key exchange
    PutLe32(token, flags);
    token += payload;
    // Done after success too: one context answers one challenge.
    m_state = State::Done;
    return true;
}

} // namespace krel
