#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krel {

// NTLM building blocks. Every value is a byte text (std::string holding raw bytes); texts that
// go into a message (user, domain, password) are UTF-8 and are converted to UTF-16LE where the
// protocol hashes them.
namespace ntlm {

// Negotiate flags used by this client.
enum NegotiateFlag : uint32_t {
    NegotiateUnicode = 0x00000001,
    NegotiateOem = 0x00000002,
    RequestTarget = 0x00000004,
    NegotiateNtlm = 0x00000200,
    NegotiateAlwaysSign = 0x00008000,
    NegotiateExtendedSessionSecurity = 0x00080000,
    NegotiateTargetInfo = 0x00800000,
    NegotiateVersion = 0x02000000,
    Negotiate128 = 0x20000000,
    Negotiate56 = 0x80000000,
};

// UTF-8 to UTF-16 little-endian; invalid sequences become U+FFFD.
std::string Utf16Le(std::string_view utf8);

// NT one-way function of NTLM version 1: MD4 of the UTF-16LE password.
std::string NtOwfV1(std::string_view password);
// NT one-way function of version 2: HMAC-MD5 keyed with NtOwfV1 over the UTF-16LE of the
// upper-cased user name followed by the domain.
std::string NtOwfV2(std::string_view password, std::string_view user, std::string_view domain);

// Version 1 response: the 16-byte key padded to 21 bytes, cut into three DES keys, each
// encrypting the 8-byte challenge (24 bytes in all).
std::string DesLong(std::string_view key16, std::string_view challenge8);
// Version 1 response with extended session security: DesLong over the first 8 bytes of
// MD5(server challenge || client challenge).
std::string NtV1EssResponse(std::string_view ntOwf, std::string_view serverChallenge,
                            std::string_view clientChallenge);

// Version 2 LM response: HMAC-MD5(key, server || client challenge) followed by the client
// challenge (24 bytes).
std::string LmV2Response(std::string_view responseKey, std::string_view serverChallenge,
                         std::string_view clientChallenge);

struct V2Response {
    std::string ntResponse;     // proof (16 bytes) followed by the client blob
    std::string sessionBaseKey; // HMAC-MD5(key, proof)
};
// Version 2 NT response over the blob built from the time stamp (100 ns ticks since 1601),
// the client challenge and the server's target information.
V2Response NtV2Response(std::string_view responseKey, std::string_view serverChallenge,
                        std::string_view clientChallenge, uint64_t timestamp,
                        std::string_view targetInfo);

// The fields of a challenge (type 2) message this client uses.
struct Challenge {
    uint32_t flags = 0;
    std::string serverChallenge;       // 8 bytes
    std::string targetName;            // raw bytes as sent
    std::string targetInfo;            // raw attribute-value pairs, empty when absent
    std::optional<uint64_t> timestamp; // the server's time stamp attribute, when present
};
// Parses a challenge message; every offset and length is checked against the message.
std::optional<Challenge> ParseChallenge(std::string_view message);

} // namespace ntlm

// Account with which a security context authenticates. A user given as "DOMAIN\user" is split
// into domain and user.
struct NtlmIdentity {
    std::string user;
    std::string password;
    std::string domain;
    std::string workstation;
};

// A client-side NTLM security context: Initialize gives the negotiate (type 1) token, Step
// answers the proxy's challenge (type 2) with the authenticate (type 3) token. A challenge that
// carries target information is answered with NTLM version 2; one without it with version 1
// (with extended session security when the server negotiated it). Tokens are raw bytes; the
// caller encodes them for the wire. Proxies that offer Negotiate are answered with NTLM too.
class CSecurityContext {
public:
    // Largest challenge token accepted, as the NTLM package announces it.
    static constexpr size_t kMaxTokenSize = 2888;

    explicit CSecurityContext(NtlmIdentity identity);
    ~CSecurityContext();
    CSecurityContext(const CSecurityContext&) = delete;
    CSecurityContext& operator=(const CSecurityContext&) = delete;

    // The negotiate token. Fails when the context was already started or has no user.
    [[nodiscard]] bool Initialize(std::string& token);
    // The authenticate token answering a challenge token. Only one step follows Initialize.
    [[nodiscard]] bool Step(std::string_view challenge, std::string& token);

    // Why the last call failed.
    const std::string& LastError() const { return m_error; }

    // Fixes the values that are otherwise random or taken from the clock (for tests).
    void SetFixedInputs(std::string clientChallenge, uint64_t timestamp);

private:
    bool Fail(std::string why);

    enum class State { Fresh, Negotiated, Done };
    NtlmIdentity m_identity;
    State m_state = State::Fresh;
    std::string m_error;
    std::string m_fixedClientChallenge;
    uint64_t m_fixedTimestamp = 0;
    bool m_fixedInputs = false;
};

} // namespace krel
