// Cost of the path every encrypted chat text takes, in one run:
// - As the program runs it: one side's parser packs, encrypts and writes the text with its
//   headers; the other side's session connection hands the header block and body to its
//   reassembly, its parser (which checks the text against the key's record of what it carried,
//   then decrypts and unpacks it) and its negotiator. The key is agreed by Diffie-Hellman
//   (AES-128) and has carried 4096 texts each way, so that both sides' records are full, and
//   then, for comparison, is new. The reference is an established off-the-record messaging
//   library (Debian's libotr) sending and receiving the same text in a conversation whose keys
//   are agreed, one side writing: its cheapest case (no new Diffie-Hellman key while only one
//   side writes). Each round times every text of both, one of the program's and one of
//   libotr's in turn, and compares the median time of a text on each side; the ratios are
//   given as min / median / max over the rounds. Goal: at most 0.5x libotr with the full
//   record.
// - Packing alone (pack with CRC, encrypt, unpadded Base64, and back) per session cipher, as a
//   ratio to the raw Crypto++ CBC encryption and decryption of the same text measured in the
//   same run (the best of several batches on both sides). Target for AES-128: at most 1.5
//   times the raw cipher at 100 bytes and at most 3.5 times at 10 KB.
// - The time to generate each key type.
//
//   bench_crypto [--rounds N] [--text-path-only]

#include "OtrReference.h"
#include "TempHome.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/Base64.h"
#include "session/DHNegotiator.h"
#include "session/tests/InbandTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cryptopp/cast.h>
#include <cryptopp/des.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/serpent.h>
#include <cryptopp/twofish.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
volatile size_t g_sink = 0;

// Nanoseconds per call: the best of several rounds of enough calls to last ~20 ms.
double Measure(const std::function<void()>& body) {
    size_t calls = 1;
    for (;;) {
        const auto start = Clock::now();
        for (size_t i = 0; i < calls; ++i)
            body();
        if (Clock::now() - start > std::chrono::milliseconds(20))
            break;
        calls *= 2;
    }
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        const auto start = Clock::now();
        for (size_t i = 0; i < calls; ++i)
            body();
        const double ns =
            std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
        best = std::min(best, ns);
    }
    return best;
}

struct Result {
    double pack, unpack;     // the system's text path
    double rawEnc, rawDec;   // CBC through Crypto++'s filter pipeline
    double bareEnc, bareDec; // CBC ProcessData on whole blocks, no padding, no copies
    double Ratio() const { return (pack + unpack) / (rawEnc + rawDec); }
    double BareRatio() const { return (pack + unpack) / (bareEnc + bareDec); }
};

template <class Cipher>
Result MeasureCipher(int id, const std::string& text) {
    static const krel::SymmetricCipherList list;
    const std::string key(16, '\x5A');
    const auto* k = reinterpret_cast<const CryptoPP::byte*>(key.data());
    const auto enc = list.CreateCipher(id, true, k, 16);
    const auto dec = list.CreateCipher(id, false, k, 16);
    krel::BufferedRandomPool pool; // a session's pool

    // The text path of a message body: the text and its zero byte, packed with the CRC,
    // encrypted, written as Base64; and back.
    std::string wire;
    const double pack = Measure([&] {
        std::string body(text.c_str(), text.size() + 1);
        if (!krel::PackCipherBlocks(enc.get(), pool, body, true))
            std::abort();
        wire = krel::Base64Encode(body);
        g_sink = g_sink + wire.size();
    });
    const double unpack = Measure([&] {
        std::string body = krel::Base64Decode(wire);
        if (!krel::UnpackCipherBlocks(dec.get(), body, true, krel::TextMode::CutAtZero))
            std::abort();
        g_sink = g_sink + body.size();
    });
    {
        std::string body = krel::Base64Decode(wire);
        if (!krel::UnpackCipherBlocks(dec.get(), body, true, krel::TextMode::CutAtZero) ||
            body != text)
            std::abort();
    }

    // Raw CBC of the same text as Crypto++ encrypts a text: keyed mode objects made once, the
    // text through a StreamTransformationFilter (PKCS #7 padding) into a string, and back.
    const std::vector<CryptoPP::byte> zeroIv(Cipher::BLOCKSIZE, 0);
    typename CryptoPP::CBC_Mode<Cipher>::Encryption stfEnc(k, 16, zeroIv.data());
    typename CryptoPP::CBC_Mode<Cipher>::Decryption stfDec(k, 16, zeroIv.data());
    std::string cbcText;
    const double rawEnc = Measure([&] {
        cbcText.clear();
        stfEnc.Resynchronize(zeroIv.data());
        CryptoPP::StringSource(
            text, true,
            new CryptoPP::StreamTransformationFilter(stfEnc, new CryptoPP::StringSink(cbcText)));
        g_sink = g_sink + cbcText.size();
    });
    const double rawDec = Measure([&] {
        std::string plain;
        stfDec.Resynchronize(zeroIv.data());
        CryptoPP::StringSource(
            cbcText, true,
            new CryptoPP::StreamTransformationFilter(stfDec, new CryptoPP::StringSink(plain)));
        g_sink = g_sink + plain.size();
    });

    // Bare CBC of the same text, rounded up to whole blocks, with keyed objects made once.
    const size_t b = Cipher::BLOCKSIZE;
    const size_t padded = (text.size() + b - 1) / b * b;
    std::vector<CryptoPP::byte> in(padded, 0), out(padded), back(padded);
    std::memcpy(in.data(), text.data(), text.size());
    const std::vector<CryptoPP::byte> iv(b, 0);
    typename CryptoPP::CBC_Mode<Cipher>::Encryption cbcEnc(k, 16, iv.data());
    typename CryptoPP::CBC_Mode<Cipher>::Decryption cbcDec(k, 16, iv.data());
    const double bareEnc = Measure([&] {
        cbcEnc.Resynchronize(iv.data());
        cbcEnc.ProcessData(out.data(), in.data(), padded);
        g_sink = g_sink + out[0];
    });
    const double bareDec = Measure([&] {
        cbcDec.Resynchronize(iv.data());
        cbcDec.ProcessData(back.data(), out.data(), padded);
        g_sink = g_sink + back[0];
    });
    return {pack, unpack, rawEnc, rawDec, bareEnc, bareDec};
}

std::string ChatText(size_t n) {
    static const char words[] = "Hello there, how are you doing today? Fine, thanks. ";
    std::string s;
    while (s.size() < n)
        s += words;
    s.resize(n);
    return s;
}

// ---- the text path as the parser runs it, beside libotr ----

// Two users of the program whose sessions agreed a key with Diffie-Hellman (AES-128, the first
// cipher of the default order), as in the in-band test harness.
class ParserPair {
public:
    ParserPair() {
        krel::RegisterDHNegotiator(m_negotiators);
        m_alice = std::make_unique<krel::test::Endpoint>("alice@example.com", "bob@example.com",
                                                         m_ciphers, m_negotiators, m_clock);
        m_bob = std::make_unique<krel::test::Endpoint>("bob@example.com", "alice@example.com",
                                                       m_ciphers, m_negotiators, m_clock);
        if (m_alice->sender->SendCryptoRequest(m_alice->peer, false) != 0 ||
            !krel::test::Pump(*m_alice, *m_bob) || m_alice->session->CurrentKeyNumber() == 0 ||
            m_alice->session->GetKeyCipherId(m_alice->session->CurrentKeyNumber()) !=
                krel::kCipherAes128 ||
            m_bob->session->CurrentKeyNumber() != m_alice->session->CurrentKeyNumber())
            Fail("the two sessions did not agree an AES-128 key");
    }

    // One chat text through the in-band layer of both sides, as the session connections call
    // it: alice's parser encrypts the header block and body her client wrote; bob's connection
    // hands the header block and body that arrived to its reassembly, its parser and its
    // negotiator. False when bob's client would not be shown the same text.
    bool AliceToBob(const std::string& text) { return Carry(*m_alice, *m_bob, text); }
    bool BobToAlice(const std::string& text) { return Carry(*m_bob, *m_alice, text); }

private:
    [[noreturn]] static void Fail(const char* why) {
        std::fprintf(stderr, "bench_crypto: %s\n", why);
        std::exit(1);
    }
    static bool Carry(krel::test::Endpoint& from, krel::test::Endpoint& to,
                      const std::string& text) {
        std::string header = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n";
        std::string body = text;
        from.session->Parser().ProcessOutgoingText(header, body);
        if ((from.session->Flags() & krel::CTRL_DO_NOT_FORWARD) != 0 ||
            to.defragmenter.ProcessChunk(header, body) != krel::ChunkResult::NotAChunk)
            return false;
        krel::CSession& receiver = *to.session;
        receiver.SetCurrentPeer(to.peer);
        receiver.Parser().ProcessIncomingText(header, body, false);
        const int flags = receiver.Flags();
        if ((flags & krel::CTRL_NOT_FOR_ME) == 0)
            receiver.FeedNegotiator(header);
        return (flags & krel::CTRL_DO_NOT_FORWARD) == 0 && body == text;
    }

    krel::test::Clock m_clock;
    krel::SymmetricCipherList m_ciphers;
    krel::AsymmetricNegotiatorList m_negotiators;
    std::unique_ptr<krel::test::Endpoint> m_alice;
    std::unique_ptr<krel::test::Endpoint> m_bob;
};

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

double MedianOf(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

struct PathRow {
    Spread ours;  // median microseconds of one text, per round
    Spread otr;   // the same for libotr
    Spread ratio; // ours / libotr, per round
};

// Rounds of `texts` texts on each side, one of the program's and one of libotr's in turn. Each
// side's time of a text is its encryption and its decryption; a round compares the two sides'
// medians. `next(round)` gives the program's pair for a round (a new key, or the same one).
PathRow CompareWithOtr(const std::function<ParserPair&(int round)>& next,
                       krel::bench::OtrReference& otrKeys, int rounds, int texts,
                       const std::string& text) {
    std::vector<double> ours, otr, ratios;
    std::vector<double> oursRound(static_cast<size_t>(texts));
    std::vector<double> otrRound(static_cast<size_t>(texts));
    for (int round = 0; round < rounds; ++round) {
        ParserPair& pair = next(round);
        const auto conversation = otrKeys.Established(1000 + round);
        for (int i = 0; i < texts; ++i) {
            auto t0 = Clock::now();
            const bool ourText = pair.AliceToBob(text);
            auto t1 = Clock::now();
            const bool otrText = conversation->AliceToBob(text);
            auto t2 = Clock::now();
            if (!ourText || !otrText) {
                std::fprintf(stderr, "bench_crypto: a text was lost (%s)\n",
                             ourText ? "libotr" : "the program's parser");
                std::exit(1);
            }
            oursRound[static_cast<size_t>(i)] =
                std::chrono::duration<double, std::micro>(t1 - t0).count();
            otrRound[static_cast<size_t>(i)] =
                std::chrono::duration<double, std::micro>(t2 - t1).count();
        }
        ours.push_back(MedianOf(oursRound));
        otr.push_back(MedianOf(otrRound));
        ratios.push_back(ours.back() / otr.back());
    }
    return {SpreadOf(ours), SpreadOf(otr), SpreadOf(ratios)};
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    bool textPathOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--text-path-only")
            textPathOnly = true;
    }
    const std::string small = ChatText(100);
    const std::string large = ChatText(10 * 1024);
    bool ok = true;

    {
        const ::testsupport::FreshHome home;
        krel::bench::OtrReference otr(home.Path());
        // A key that has carried 4096 texts each way: both sides' records are full, in both
        // directions, and every text of the rounds pushes the oldest one out.
        ParserPair full;
        for (size_t i = 0; i < krel::CReplayRecord::kMaxDigests; ++i)
            if (!full.AliceToBob(small) || !full.BobToAlice(small)) {
                std::fprintf(stderr, "bench_crypto: a text was lost while the record filled\n");
                return 1;
            }
        constexpr int kTexts = 2000;
        const PathRow withRecord =
            CompareWithOtr([&](int) -> ParserPair& { return full; }, otr, rounds, kTexts, small);
        // A new key for every round, its record filling from empty.
        std::unique_ptr<ParserPair> fresh;
        constexpr int kNewKeyTexts = 200;
        const PathRow newKey = CompareWithOtr(
            [&](int) -> ParserPair& {
                fresh = std::make_unique<ParserPair>();
                return *fresh;
            },
            otr, rounds, kNewKeyTexts, small);

        std::printf("Chat text of %zu bytes, encrypted by one side's parser and decrypted by the "
                    "other's,\nagainst libotr's send and receive of the same text in the same "
                    "rounds (%d rounds;\nmedian microseconds per text in each round, then min / "
                    "median / max over the rounds).\n\n",
                    small.size(), rounds);
        std::printf("%-44s %22s %22s %22s\n", "AES-128 key", "program us", "libotr us (ref.)",
                    "program / libotr");
        const auto row = [](const char* name, const PathRow& r) {
            std::printf("%-44s %6.2f %6.2f %6.2f  %6.2f %6.2f %6.2f  %5.2fx %5.2fx %5.2fx\n", name,
                        r.ours.min, r.ours.median, r.ours.max, r.otr.min, r.otr.median, r.otr.max,
                        r.ratio.min, r.ratio.median, r.ratio.max);
        };
        row("carried 4096 texts each way (full record)", withRecord);
        row("new key (record filling, 200 texts)", newKey);
        const bool met = withRecord.ratio.median <= 0.5;
        ok = ok && met;
        std::printf("full record, program / libotr (median of the rounds): x%.2f (goal: at most "
                    "x0.5, %s)\n\n",
                    withRecord.ratio.median, met ? "met" : "missed");
    }
    if (textPathOnly)
        return ok ? 0 : 1;

    std::printf(
        "Packing alone (no parser, no record) against raw Crypto++ CBC of the same text,\n"
        "same run. path: pack with CRC + encrypt + Base64, and back; cbc: CBC_Mode through a\n"
        "StreamTransformationFilter (PKCS #7) into a string, and back; bare: CBC\n"
        "ProcessData over preallocated whole blocks. ratio = path / cbc (the target),\n"
        "bare ratio = path / bare (best of 7 batches on each side).\n\n");
    std::printf("%-12s %6s %9s %9s %9s %9s %9s %9s %7s %7s\n", "cipher", "text", "path-enc",
                "path-dec", "cbc-enc", "cbc-dec", "bare-enc", "bare-dec", "ratio", "bare");
    auto report = [&](const char* name, const std::string& text, const Result& r, double target) {
        std::printf("%-12s %6zu %7.0fns %7.0fns %7.0fns %7.0fns %7.0fns %7.0fns %6.2fx %6.2fx",
                    name, text.size(), r.pack, r.unpack, r.rawEnc, r.rawDec, r.bareEnc, r.bareDec,
                    r.Ratio(), r.BareRatio());
        if (target > 0) {
            const bool pass = r.Ratio() <= target;
            ok = ok && pass;
            std::printf("  (target <= %.1fx: %s)", target, pass ? "met" : "missed");
        }
        std::printf("\n");
    };
    for (const std::string* text : {&small, &large}) {
        const bool isSmall = text == &small;
        report("AES-128", *text, MeasureCipher<CryptoPP::Rijndael>(krel::kCipherAes128, *text),
               isSmall ? 1.5 : 3.5);
        report("Twofish-128", *text,
               MeasureCipher<CryptoPP::Twofish>(krel::kCipherTwofish128, *text), 0);
        report("Serpent-128", *text,
               MeasureCipher<CryptoPP::Serpent>(krel::kCipherSerpent128, *text), 0);
        report("CAST-128", *text, MeasureCipher<CryptoPP::CAST128>(krel::kCipherCast128, *text), 0);
        report("3DES-128", *text, MeasureCipher<CryptoPP::DES_EDE2>(krel::kCipher3Des128, *text),
               0);
    }

    std::printf("\nKey generation (mean of the runs)\n");
    const krel::AsymmetricCipherList list;
    CryptoPP::AutoSeededRandomPool rng;
    const struct {
        const char* label;
        int index, bits, signatureBits, runs;
    } kinds[] = {
        {"RSA 2048", 0, 0, 0, 4},
        {"RSA 1024", 1, 0, 0, 8},
        {"ECP secp256r1", 6, 0, 0, 20},
        {"ECP secp521r1", 6, 521, 0, 10},
        {"EC2N sect283r1", 9, 0, 0, 10},
        {"EC2N sect571r1", 9, 571, 0, 4},
        {"ElGamal 2048 + DSA 1024", 7, 0, 1024, 4},
        {"ElGamal 2048 + DSA 2048", 7, 0, 2048, 2},
    };
    for (const auto& kind : kinds) {
        const auto start = Clock::now();
        for (int i = 0; i < kind.runs; ++i) {
            std::string pub, priv;
            if (!list.GetEntry(kind.index)
                     ->GenerateKeyPair(pub, priv, rng, nullptr, kind.bits, kind.signatureBits))
                std::abort();
        }
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kind.runs;
        std::printf("%-26s %9.1f ms\n", kind.label, ms);
    }
    std::printf("\nAES-128 targets %s\n", ok ? "met" : "missed");
    return ok ? 0 : 1;
}
