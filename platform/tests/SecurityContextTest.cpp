/*
 * Checks the NTLM helpers in `ntlm` and `CSecurityContext` against published example values and
 * against damaged or hostile challenge messages. `Hex` and `ToHex` convert between spaced hex text
 * and raw bytes. `Le16`, `Le32` and `FieldOf` read little-endian values and field descriptors, so
 * `ReadAuthenticate` can split an authenticate message into its parts. Each context test runs
 * `Initialize` first and then calls `Step` once with a server challenge. Malformed cases are made
 * by overwriting single bytes of the shared example `kV2Challenge` at known offsets.
 */
#include "platform/SecurityContext.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>

namespace krel {
namespace {

// Spaces are dropped first, then digits are taken in pairs. The loop needs `i + 1 < size`, so an
// odd last digit is ignored: "0a 1" yields the single byte 0x0a.
std::string Hex(std::string_view hex) {
    std::string out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ')
            digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// The high nibble comes before the low one, in lowercase, so byte 0xa4 becomes "a4" and matches
// the expected strings below.
std::string ToHex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Little-endian: bytes 0x0c, 0x00 give 12. There is no bounds check, so the caller must keep `at +
// 1` inside `s`.
uint16_t Le16(std::string_view s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1])
                                                                   << 8);
}
// Combines two 16-bit halves, low half first: bytes 38 00 00 00 give 0x38, which is 56.
uint32_t Le32(std::string_view s, size_t at) {
    return Le16(s, at) | static_cast<uint32_t>(Le16(s, at + 2)) << 16;
}
// The payload that a field descriptor of a message points at.
std::string FieldOf(std::string_view msg, size_t at) {
    // A descriptor holds a 16-bit length at its start and a 32-bit offset four bytes later; the
    // two bytes between them are not read.
    const size_t len = Le16(msg, at);
    const size_t offset = Le32(msg, at + 4);
    // A failed `EXPECT_LE` only marks the test failed. `substr` then clamps the length, and throws
    // only if the offset lies past the end.
    EXPECT_LE(offset + len, msg.size());
    return std::string(msg.substr(offset, len));
}

// The common values of the published NTLM examples.
const std::string kServerChallenge = Hex("0123456789abcdef");
// Fixed so that responses are reproducible; contexts receive it through `SetFixedInputs`.
const std::string kClientChallenge = Hex("aaaaaaaaaaaaaaaa");
// The example's challenge message for version 2: target name "Server", target information
// with the NetBIOS domain "Domain" and the NetBIOS computer "Server".
const std::string kV2TargetInfo = Hex("02000c0044006f006d00610069006e00"
                                      "01000c005300650072007600650072000000 0000");
// The header and target name are followed by `kV2TargetInfo`, so the target information descriptor
// points at the appended part.
const std::string kV2Challenge =
    Hex("4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef"
        "00000000000000002400240044000000060070170000000f"
        "530065007200760065007200") +
    kV2TargetInfo;

// The v1 hash is the key for both 24-byte responses. The extended session security form also mixes
// in the client challenge.
TEST(NtlmVectors, VersionOne) {
    const std::string ntOwf = ntlm::NtOwfV1("Password");
    EXPECT_EQ(ToHex(ntOwf), "a4f49c406510bdcab6824ee7c30fd852");
    EXPECT_EQ(ToHex(ntlm::DesLong(ntOwf, kServerChallenge)),
              "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    // With extended session security.
    EXPECT_EQ(ToHex(ntlm::NtV1EssResponse(ntOwf, kServerChallenge, kClientChallenge)),
              "7537f803ae367128ca458204bde7caf81e97ed2683267232");
}

TEST(NtlmVectors, VersionTwo) {
    const std::string key = ntlm::NtOwfV2("Password", "User", "Domain");
    EXPECT_EQ(ToHex(key), "0c868a403bfd7a93a3001ef22ef02e3f");
    EXPECT_EQ(ToHex(ntlm::LmV2Response(key, kServerChallenge, kClientChallenge)),
              "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    // Time stamp 0 matches the example. Only the first 16 bytes, the proof, are compared; the rest
    // of the response is the blob.
    const auto v2 = ntlm::NtV2Response(key, kServerChallenge, kClientChallenge, 0, kV2TargetInfo);
    EXPECT_EQ(ToHex(v2.ntResponse.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(ToHex(v2.sessionBaseKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
    // The user name is upper-cased, the domain is not.
    EXPECT_EQ(ntlm::NtOwfV2("Password", "user", "Domain"), key);
    // Changing the domain's case changes the key, so the domain is hashed as given.
    EXPECT_NE(ntlm::NtOwfV2("Password", "User", "DOMAIN"), key);
}

TEST(NtlmVectors, Utf16) {
    EXPECT_EQ(ntlm::Utf16Le("Ab"), std::string("A\0b\0", 4));
    // A two-byte UTF-8 sequence becomes one UTF-16 code unit, low byte first.
    EXPECT_EQ(ntlm::Utf16Le("\xc3\xa9"), std::string("\xe9\0", 2));
    EXPECT_EQ(ntlm::Utf16Le("\xf0\x9f\x98\x80"), Hex("3dd800de")); // surrogate pair
    // An invalid byte and a cut sequence both give the same single replacement unit.
    EXPECT_EQ(ntlm::Utf16Le("\xff"), Hex("fdff"));                 // invalid byte
    EXPECT_EQ(ntlm::Utf16Le("\xc3"), Hex("fdff"));                 // cut sequence
}

TEST(NtlmChallenge, ParsesTheExampleMessage) {
    const auto c = ntlm::ParseChallenge(kV2Challenge);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->flags, 0xe28a8233u);
    EXPECT_EQ(c->serverChallenge, kServerChallenge);
    EXPECT_EQ(c->targetName, ntlm::Utf16Le("Server"));
    EXPECT_EQ(c->targetInfo, kV2TargetInfo);
    // No time stamp is reported because the example's target information lists only the two
    // NetBIOS names.
    EXPECT_FALSE(c->timestamp);
}

TEST(NtlmChallenge, RefusesMalformedMessages) {
    std::string badOffset = kV2Challenge;
    // Byte 44 is the low byte of the target information offset.
    badOffset[44] = '\x50'; // target information offset past the end
    std::string badAttribute = kV2Challenge;
    badAttribute[70] = '\x21'; // first attribute claims more bytes than the list holds
    std::string wrongType = kV2Challenge;
    // Byte 8 starts the message type, which must mark a challenge.
    wrongType[8] = '\x03';
    const std::string cases[] = {
        "",
        kV2Challenge.substr(0, 31),
        "NTLMSSQ" + kV2Challenge.substr(7),
        wrongType,
        badOffset,
        badAttribute,
        // Attribute list without its terminating entry.
        kV2Challenge.substr(0, 40) + Hex("08000800") + kV2Challenge.substr(44, 24) +
            Hex("0100040000000000"),
    };
    // The hex dump in the failure message shows which case was accepted.
    for (const auto& c : cases)
        EXPECT_FALSE(ntlm::ParseChallenge(c)) << ToHex(c);
    // A broken target name descriptor is ignored: the name is not needed. This is a challenge
    // as squid's ntlm_fake_auth helper sends it, with a target name offset far outside.
    std::string badTargetName = kV2Challenge;
    // Byte 12 is the low byte of the target name length. Raising it makes the name's range run
    // past the message end.
    badTargetName[12] = '\x7f';
    ASSERT_TRUE(ntlm::ParseChallenge(badTargetName));
    EXPECT_TRUE(ntlm::ParseChallenge(badTargetName)->targetName.empty());
    const auto fake =
        ntlm::ParseChallenge(Hex("4e544c4d5353500002000000 09000900aeaaaaaa06820800"
                                 "7f39f618c64846810000000000003a00574f524b47524f5550"));
    ASSERT_TRUE(fake);
    // The flags and challenge are still taken from a message whose descriptors cannot be used.
    EXPECT_EQ(fake->flags, 0x00088206u);
    EXPECT_EQ(fake->serverChallenge, Hex("7f39f618c6484681"));
    EXPECT_TRUE(fake->targetInfo.empty());
    // A message that ends after the challenge (an older server) is accepted.
    std::string old = kV2Challenge.substr(0, 32);
    old[22] = '\0'; // no target information announced
    // Bytes 12 and 13 hold the target name length; zeroing them means no name is read.
    old[12] = old[13] = '\0';
    EXPECT_TRUE(ntlm::ParseChallenge(old));
}

// Mutated and cut challenges (as a hostile proxy might send) are parsed or refused, and an
// answer is built for every one that parses, without reading outside the message (the address
// sanitizer build checks that).
TEST(NtlmChallenge, SurvivesMutatedMessages) {
    // A fixed seed makes every run apply the same mutations, so a failure can be repeated.
    std::mt19937 random(1234);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string message = kV2Challenge;
        // Between one and four edits per round.
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % message.size();
            switch (random() % 3) {
            case 0:
                message[at] = static_cast<char>(random());
                break;
            case 1:
                // `at` is always below the size, so this always shortens the message.
                message.resize(at);
                break;
            default:
                message.insert(at, 1, static_cast<char>(random()));
                break;
            }
            // Keeps the size nonzero so the next `random() % message.size()` never divides by
            // zero.
            if (message.empty())
                message = "N";
        }
        const auto c = ntlm::ParseChallenge(message);
        if (!c)
            continue;
        ++parsed;
        EXPECT_EQ(c->serverChallenge.size(), 8u);
        // Each round uses a fresh context, because a context answers only one challenge.
        CSecurityContext ctx({"User", "Password", "Domain", ""});
        std::string token;
        ASSERT_TRUE(ctx.Initialize(token));
        EXPECT_TRUE(ctx.Step(message, token));
    }
    // Ensures that enough mutants parse for the answering path to actually be exercised.
    EXPECT_GT(parsed, 100);
}

// Reads the parts of an authenticate message back.
struct Authenticate {
    std::string lm, nt, domain, user, workstation, sessionKey;
    uint32_t flags = 0;
};
// The fixed 64-byte header holds the signature, type 3, six 8-byte descriptors from offset 12 to
// 52, and the flags at 60.
Authenticate ReadAuthenticate(std::string_view msg) {
    Authenticate a;
    EXPECT_GE(msg.size(), 64u);
    // Returns early so that no descriptor is read from a message that is too short.
    if (msg.size() < 64)
        return a;
    EXPECT_EQ(msg.substr(0, 8), std::string_view("NTLMSSP\0", 8));
    EXPECT_EQ(Le32(msg, 8), 3u);
    a.lm = FieldOf(msg, 12);
    a.nt = FieldOf(msg, 20);
    a.domain = FieldOf(msg, 28);
    a.user = FieldOf(msg, 36);
    a.workstation = FieldOf(msg, 44);
    a.sessionKey = FieldOf(msg, 52);
    a.flags = Le32(msg, 60);
    return a;
}

TEST(SecurityContext, AnswersAVersionTwoChallengeWithTheExampleResponses) {
    // The domain is empty but the user name carries one; the checks below expect it split into
    // domain "Domain" and user "User".
    CSecurityContext ctx({"Domain\\User", "Password", "", "COMPUTER"});
    // Fixing the client challenge and time stamp 0 makes the responses equal the published ones.
    ctx.SetFixedInputs(kClientChallenge, 0);
    std::string negotiate;
    ASSERT_TRUE(ctx.Initialize(negotiate));
    ASSERT_EQ(negotiate.size(), 32u);
    EXPECT_EQ(negotiate.substr(0, 12), std::string("NTLMSSP\0\1\0\0\0", 12));
    const uint32_t offered = Le32(negotiate, 12);
    EXPECT_TRUE(offered & ntlm::NegotiateUnicode);
    EXPECT_TRUE(offered & ntlm::NegotiateNtlm);

    std::string auth;
    ASSERT_TRUE(ctx.Step(kV2Challenge, auth)) << ctx.LastError();
    const auto a = ReadAuthenticate(auth);
    EXPECT_EQ(ToHex(a.lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(ToHex(a.nt.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    // The blob starts with its version header, and the client challenge sits 16 bytes into it.
    EXPECT_EQ(a.nt.substr(16, 8), Hex("0101000000000000"));
    EXPECT_EQ(a.nt.substr(32, 8), kClientChallenge);
    EXPECT_EQ(a.domain, ntlm::Utf16Le("Domain"));
    EXPECT_EQ(a.user, ntlm::Utf16Le("User"));
    EXPECT_EQ(a.workstation, ntlm::Utf16Le("COMPUTER"));
    EXPECT_TRUE(a.sessionKey.empty());
    EXPECT_TRUE(a.flags & ntlm::NegotiateUnicode);

    // A context answers one challenge only.
    std::string again;
    // The refused second `Step` also leaves its output empty.
    EXPECT_FALSE(ctx.Step(kV2Challenge, again));
    EXPECT_TRUE(again.empty());
}

TEST(SecurityContext, AnswersAChallengeWithoutTargetInformationWithVersionOne) {
    const std::string ntOwf = ntlm::NtOwfV1("Password");
    struct Case {
        uint32_t flags;
        std::string expectedNt;
        std::string expectedLm;
        bool unicode;
    } cases[] = {
        // OEM strings, no extended session security: the NT response stands in for LM.
        {ntlm::NegotiateOem | ntlm::NegotiateNtlm, ntlm::DesLong(ntOwf, kServerChallenge),
         ntlm::DesLong(ntOwf, kServerChallenge), false},
        {ntlm::NegotiateUnicode | ntlm::NegotiateNtlm | ntlm::NegotiateExtendedSessionSecurity,
         ntlm::NtV1EssResponse(ntOwf, kServerChallenge, kClientChallenge),
         kClientChallenge + std::string(16, '\0'), true},
    };
    for (const auto& c : cases) {
        // 20 bytes: signature, type 2 and an empty target name descriptor. The flags and server
        // challenge follow, giving a 32-byte challenge with no target information.
        std::string challenge = Hex("4e544c4d53535000020000000000000030000000");
        // The flags are written least significant byte first.
        for (int i = 0; i < 4; ++i)
            challenge += static_cast<char>((c.flags >> (8 * i)) & 0xff);
        challenge += kServerChallenge;
        CSecurityContext ctx({"User", "Password", "Domain", ""});
        ctx.SetFixedInputs(kClientChallenge, 0);
        std::string token;
        ASSERT_TRUE(ctx.Initialize(token));
        ASSERT_TRUE(ctx.Step(challenge, token)) << ctx.LastError();
        const auto a = ReadAuthenticate(token);
        EXPECT_EQ(a.nt, c.expectedNt);
        EXPECT_EQ(a.lm, c.expectedLm);
        // With Unicode negotiated, names go out as UTF-16LE; with OEM they go out as plain bytes.
        EXPECT_EQ(a.user, c.unicode ? ntlm::Utf16Le("User") : "User");
        EXPECT_EQ(a.domain, c.unicode ? ntlm::Utf16Le("Domain") : "Domain");
    }
}

TEST(SecurityContext, RefusesBadUse) {
    std::string token;
    CSecurityContext noUser({"", "Password", "", ""});
    // An empty user is refused by `Initialize` itself, and an error text is left behind.
    EXPECT_FALSE(noUser.Initialize(token));
    EXPECT_FALSE(noUser.LastError().empty());

    CSecurityContext notStarted({"User", "Password", "", ""});
    // Calling `Step` before `Initialize` is refused.
    EXPECT_FALSE(notStarted.Step(kV2Challenge, token));

    CSecurityContext tooLong({"User", "Password", "", ""});
    ASSERT_TRUE(tooLong.Initialize(token));
    EXPECT_FALSE(
        tooLong.Step(kV2Challenge + std::string(CSecurityContext::kMaxTokenSize, 'x'), token));

    CSecurityContext garbage({"User", "Password", "", ""});
    ASSERT_TRUE(garbage.Initialize(token));
    EXPECT_FALSE(garbage.Step("not a challenge", token));
    EXPECT_TRUE(token.empty());
}

TEST(SecurityContext, UsesFreshClientChallengesAndTheServerTime) {
    // Target information with a time stamp attribute (id 7) before the end entry.
    const std::string info = Hex("0700080001020304050607080000 0000");
    std::string challenge = kV2Challenge.substr(0, 40);
    // Rewrites the target information descriptor: length and maximum length set to the size of
    // `info`, offset 0x44, which is 68.
    challenge += static_cast<char>(info.size());
    challenge += '\0';
    challenge += static_cast<char>(info.size());
    challenge += Hex("0044000000");
    // Copies the 8 bytes after the offset and the 12-byte target name, so `info` starts at offset
    // 68 as in the example.
    challenge += kV2Challenge.substr(48, 8 + 12) + info;
    ASSERT_TRUE(ntlm::ParseChallenge(challenge));
    // The time stamp is read as a little-endian 64-bit value.
    EXPECT_EQ(*ntlm::ParseChallenge(challenge)->timestamp, 0x0807060504030201ull);

    std::string first;
    std::string second;
    for (std::string* out : {&first, &second}) {
        CSecurityContext ctx({"User", "Password", "Domain", ""});
        std::string token;
        ASSERT_TRUE(ctx.Initialize(token));
        ASSERT_TRUE(ctx.Step(challenge, token));
        const auto a = ReadAuthenticate(token);
        // When the server sends a time stamp, the LM response is 24 zero bytes.
        EXPECT_EQ(a.lm, std::string(24, '\0'));
        *out = a.nt;
        ASSERT_GE(out->size(), 40u);
        EXPECT_EQ(out->substr(24, 8), Hex("0102030405060708")); // the server's time
    }
    // No fixed inputs are set here, so each context draws its own client challenge and the two
    // differ.
    EXPECT_NE(first.substr(32, 8), second.substr(32, 8)); // random client challenges
}

} // namespace
} // namespace krel
