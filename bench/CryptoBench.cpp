// Cost of the path every encrypted chat text takes (pack with CRC, encrypt, unpadded Base64,
// and back) per session cipher, as a ratio to the raw Crypto++ CBC encryption and decryption
// of the same text measured in the same run; then the time to generate each key type.
//
// Target for AES-128: the whole text path at most 1.5 times the raw cipher at 100 bytes and
// at most 3.5 times at 10 KB.

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/Base64.h"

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
#include <cstring>
#include <functional>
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

} // namespace

int main() {
    const std::string small = ChatText(100);
    const std::string large = ChatText(10 * 1024);
    std::printf("Encrypted text path against raw Crypto++ CBC of the same text, same run.\n"
                "path: pack with CRC + encrypt + Base64, and back; cbc: CBC_Mode through a\n"
                "StreamTransformationFilter (PKCS #7) into a string, and back; bare: CBC\n"
                "ProcessData over preallocated whole blocks. ratio = path / cbc (the target),\n"
                "bare ratio = path / bare.\n\n");
    std::printf("%-12s %6s %9s %9s %9s %9s %9s %9s %7s %7s\n", "cipher", "text", "path-enc",
                "path-dec", "cbc-enc", "cbc-dec", "bare-enc", "bare-dec", "ratio", "bare");
    bool ok = true;
    auto report = [&](const char* name, const std::string& text, const Result& r, double target) {
        std::printf("%-12s %6zu %7.0fns %7.0fns %7.0fns %7.0fns %7.0fns %7.0fns %6.2fx %6.2fx",
                    name, text.size(), r.pack, r.unpack, r.rawEnc, r.rawDec, r.bareEnc, r.bareDec,
                    r.Ratio(), r.BareRatio());
        if (target > 0) {
            const bool pass = r.Ratio() <= target;
            ok = ok && pass;
            std::printf("  (target <= %.1fx: %s)", target, pass ? "met" : "MISSED");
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
    std::printf("\nAES-128 targets %s\n", ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}
