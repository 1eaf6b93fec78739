#pragma once

#include "TempHome.h"

#include <atomic>
#include <cryptopp/dsa.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace krel::test {

inline std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string Unhex(std::string_view hex) {
    std::string out;
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(value(hex[i]) << 4 | value(hex[i + 1]));
    return out;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// DSA-style signatures (r||s here) in OpenSSL's DER form, and back to r||s of the given length.
inline std::string DsaSignatureToDer(std::string_view p1363) {
    std::string der(p1363.size() + 16, '\0');
    const size_t n = CryptoPP::DSAConvertSignatureFormat(
        reinterpret_cast<CryptoPP::byte*>(der.data()), der.size(), CryptoPP::DSA_DER,
        reinterpret_cast<const CryptoPP::byte*>(p1363.data()), p1363.size(), CryptoPP::DSA_P1363);
    der.resize(n);
    return der;
}

inline std::string DsaSignatureFromDer(std::string_view der, size_t length) {
    std::string p1363(length, '\0');
    const size_t n = CryptoPP::DSAConvertSignatureFormat(
        reinterpret_cast<CryptoPP::byte*>(p1363.data()), p1363.size(), CryptoPP::DSA_P1363,
        reinterpret_cast<const CryptoPP::byte*>(der.data()), der.size(), CryptoPP::DSA_DER);
    p1363.resize(n);
    return p1363;
}

// A fresh KREL_HOME per test, and a work folder in it for the files exchanged with OpenSSL.
class CryptoTest : public ::testsupport::TempHomeTest {
protected:
    std::filesystem::path File(std::string_view name) const {
        return std::filesystem::path(m_home) / name;
    }

    std::string Path(const std::string& name) const { return File(name).string(); }

    // Makes a private key with OpenSSL's genpkey (options as given) and gives its DER
    // encodings: PKCS #8 private and X.509 public. Leaves NAME.pem and NAME.pub.pem for
    // OpenSSL.
    void OpenSslKeyDer(const std::string& name, const std::string& genpkeyOptions,
                       std::string& publicDer, std::string& privateDer) {
        OpenSsl("genpkey " + genpkeyOptions + " -out " + Path(name + ".pem"));
        // PKCS #8 (pkey alone writes the traditional form in DER).
        OpenSsl("pkcs8 -topk8 -nocrypt -in " + Path(name + ".pem") + " -outform DER -out " +
                Path(name + ".der"));
        OpenSsl("pkey -in " + Path(name + ".pem") + " -pubout -outform DER -out " +
                Path(name + ".pub.der"));
        OpenSsl("pkey -in " + Path(name + ".pem") + " -pubout -out " + Path(name + ".pub.pem"));
        privateDer = ReadFile(File(name + ".der"));
        publicDer = ReadFile(File(name + ".pub.der"));
    }

    // Runs the openssl command line with the arguments (no shell quoting needed for them);
    // fails the test when it is missing or fails. Returns its standard output.
    std::string OpenSsl(const std::string& args) {
        const auto out = File("openssl.out");
        const auto err = File("openssl.err");
        const std::string command =
            "openssl " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int rc = std::system(command.c_str());
        EXPECT_EQ(rc, 0) << command << "\n" << ReadFile(err);
        return ReadFile(out);
    }
};

} // namespace krel::test
