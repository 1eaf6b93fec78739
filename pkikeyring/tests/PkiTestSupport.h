#pragma once

// Certificates, chains and keys made by OpenSSL's command line for the plug-in's tests, in a
// folder of the test's own.

#include "ChildProcess.h"
#include "pkikeyring/shim/X509Certificate.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace krel::test {

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs a shell command line in the folder; throws with its output when it fails.
inline std::string RunIn(const std::filesystem::path& dir, const std::string& command) {
    const std::filesystem::path log = dir / "command.log";
    const std::string line =
        "cd '" + dir.string() + "' && (" + command + ") >'" + log.string() + "' 2>&1";
    const int rc = std::system(line.c_str());
    const std::string output = ReadBytes(log);
    if (rc != 0)
        throw std::runtime_error("command failed: " + command + "\n" + output);
    return output;
}

// A little PKI: a root, an intermediate and leaves, each with its key.
class COpenSslPki {
public:
    // Elliptic-curve keys are made at once; RSA keys (for enveloped data) only where needed.
    static constexpr const char* kFastKey = "ec -pkeyopt ec_paramgen_curve:P-256";

    explicit COpenSslPki(std::filesystem::path dir) : m_dir(std::move(dir)) {
        std::filesystem::create_directories(m_dir);
        WriteBytes(m_dir / "openssl.cnf", "[req]\n"
                                          "distinguished_name = dn\n"
                                          "prompt = no\n"
                                          "[dn]\n"
                                          "CN = unused\n"
                                          "[ca]\n"
                                          "basicConstraints = critical,CA:true\n"
                                          "keyUsage = critical,keyCertSign,cRLSign\n"
                                          "subjectKeyIdentifier = hash\n");
    }

    const std::filesystem::path& Dir() const { return m_dir; }
    std::string Run(const std::string& command) { return RunIn(m_dir, command); }

    // A self-signed authority "<name>.pem" / "<name>.key".
    void MakeRoot(const std::string& name, const std::string& subject, int days = 3650) {
        Run("openssl req -x509 -config openssl.cnf -extensions ca -newkey " +
            std::string(kFastKey) +
            " -nodes "
            "-keyout " +
            name + ".key -out " + name + ".pem -subj '" + subject + "' -days " +
            std::to_string(days));
    }

    // A certificate "<name>.pem" / "<name>.key" (PKCS #8) / "<name>.der" issued by the issuer
    // ("<issuer>.pem" and "<issuer>.key"), with the extension lines given.
    void MakeCert(const std::string& name, const std::string& issuer, const std::string& subject,
                  const std::string& extensions, int days = 365,
                  const std::string& keyType = kFastKey) {
        WriteBytes(m_dir / (name + ".ext"), "[x]\n" + extensions + "\n");
        Run("openssl req -new -config openssl.cnf -newkey " + keyType + " -nodes -keyout " + name +
            ".key -out " + name + ".csr -subj '" + subject + "'");
        Run("openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
            ".key -set_serial 0x" + std::to_string(1000 + ++m_serial) + " -days " +
            std::to_string(days) + " -extfile " + name + ".ext -extensions x -out " + name +
            ".pem");
        Der(name);
    }

    // "<name>.der" from "<name>.pem".
    void Der(const std::string& name) {
        Run("openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der");
    }
    std::string DerBytes(const std::string& name) { return ReadBytes(m_dir / (name + ".der")); }
    std::string KeyBytes(const std::string& name) { return ReadBytes(m_dir / (name + ".key")); }
    std::filesystem::path Path(const std::string& file) const { return m_dir / file; }

private:
    std::filesystem::path m_dir;
    int m_serial = 0;
};

// Installs a certificate (and optionally its private key, mode 0600) in a store's folder the
// way a user or another program would.
inline void PutInStore(const std::string& folder, const std::string& fileBase,
                       const std::string& der, const std::string& key = {}) {
    std::filesystem::create_directories(folder);
    const std::string tmp = folder + "/." + fileBase + ".tmp";
    if (!key.empty()) {
        WriteBytes(tmp, key);
        std::filesystem::permissions(tmp, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write);
        std::filesystem::rename(tmp, folder + "/" + fileBase + ".key");
    }
    WriteBytes(tmp, der);
    std::filesystem::rename(tmp, folder + "/" + fileBase + ".der");
}

} // namespace krel::test

namespace krel::test {

// The DER of GeneralNames holding one rfc822Name, as hexadecimal for an OpenSSL extension line.
inline std::string Rfc822GeneralNamesHex(const std::string& address) {
    std::string der;
    der += '\x81';
    der += static_cast<char>(address.size());
    der += address;
    der.insert(der.begin(), static_cast<char>(der.size()));
    der.insert(der.begin(), '\x30');
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : der) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// One PKI for the whole test program, made on first use:
//   root          self-signed authority "Test Root"
//   inter         intermediate authority "Test Intermediate", issued by root
// Every key is on the P-256 curve except ann's and dave's noted below.
//   ann           issued by inter, RSA-2048, alternative names Ann@Example.com and
//                 ann.work@example.com
//   bob           issued by inter, subject emailAddress Bob.Smith@Example.COM, no alternative name
//   old           issued by inter, only the old alternative-name extension (old@example.com)
//   none          issued by inter, no address at all
//   eve           issued by inter, subject emailAddress "eve@example.com, mallory@example.com"
//   brief         issued by inter, valid one day, alternative name brief@example.com
//   forged        names inter as issuer but is signed by another key (alternative name
//                 forged@example.com)
//   carol         self-signed, alternative name carol@example.com
//   dave          issued by inter, P-384 key, alternative name dave@example.com
inline COpenSslPki& SharedPki() {
    static struct Holder {
        Holder() {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "krel-pki.XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                throw std::runtime_error("cannot make a folder for the test PKI");
            pki = std::make_unique<COpenSslPki>(pattern);
            const std::string leaf = "basicConstraints = CA:false\n"
                                     "keyUsage = digitalSignature,keyEncipherment\n"
                                     "subjectKeyIdentifier = hash\n"
                                     "authorityKeyIdentifier = keyid\n";
            pki->MakeRoot("root", "/CN=Test Root");
            pki->Der("root");
            pki->MakeCert("inter", "root", "/CN=Test Intermediate",
                          "basicConstraints = critical,CA:true\n"
                          "keyUsage = critical,keyCertSign,cRLSign\n"
                          "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n",
                          3000);
            pki->MakeCert("ann", "inter", "/CN=Ann Example",
                          leaf +
                              "subjectAltName = email:Ann@Example.com,email:ann.work@example.com",
                          365, "rsa:2048");
            pki->MakeCert("bob", "inter", "/CN=Bob Smith/emailAddress=Bob.Smith@Example.COM", leaf);
            pki->MakeCert("old", "inter", "/CN=Old Timer",
                          leaf + "2.5.29.7 = DER:" + Rfc822GeneralNamesHex("Old@Example.com"));
            pki->MakeCert("none", "inter", "/CN=Nobody", leaf);
            pki->MakeCert("eve", "inter",
                          "/CN=Eve/emailAddress=eve@example.com, mallory@example.com", leaf);
            pki->MakeCert("brief", "inter", "/CN=Brief",
                          leaf + "subjectAltName = email:brief@example.com", 1);
            pki->MakeRoot("impostor", "/CN=Test Intermediate");
            pki->MakeCert("forged", "impostor", "/CN=Forged",
                          "basicConstraints = CA:false\n"
                          "authorityKeyIdentifier = none\nsubjectKeyIdentifier = none\n"
                          "subjectAltName = email:forged@example.com");
            pki->Run("openssl req -x509 -config openssl.cnf -newkey " +
                     std::string(COpenSslPki::kFastKey) +
                     " -nodes -keyout "
                     "carol.key -out carol.pem -subj /CN=Carol -days 365 "
                     "-addext subjectAltName=email:carol@example.com");
            pki->Der("carol");
            pki->MakeCert("dave", "inter", "/CN=Dave",
                          leaf + "subjectAltName = email:dave@example.com", 365,
                          "ec -pkeyopt ec_paramgen_curve:P-384");
        }
        ~Holder() {
            std::error_code ignored;
            std::filesystem::remove_all(pki->Dir(), ignored);
        }
        std::unique_ptr<COpenSslPki> pki;
    } holder;
    return *holder.pki;
}

// A certificate of the shared PKI, read by the plug-in.
inline pki::CertificatePtr Load(const std::string& name) {
    auto cert = pki::CX509Certificate::FromDer(SharedPki().DerBytes(name));
    if (!cert)
        throw std::runtime_error("cannot read " + name);
    return cert;
}

} // namespace krel::test

namespace krel::test {

// Debian's virtual card program needs its library's folder on the module path, and the
// cipher module under the name it imports (Debian ships it as "Cryptodome"): a small
// forwarding package in a folder of the test.
class ScopedPythonPath {
public:
    explicit ScopedPythonPath(const std::string& folder) {
        const std::string package = folder + "/python/Crypto";
        std::filesystem::create_directories(package);
        WriteBytes(package + "/__init__.py",
                   "import sys\nimport Cryptodome\nsys.modules['Crypto'] = Cryptodome\n");
        const char* old = std::getenv("PYTHONPATH");
        if (old != nullptr)
            m_old = old;
        m_had = old != nullptr;
        ::setenv("PYTHONPATH",
                 (folder + "/python:/usr/lib/python3/site-packages/virtualsmartcard").c_str(), 1);
    }
    ~ScopedPythonPath() {
        if (m_had)
            ::setenv("PYTHONPATH", m_old.c_str(), 1);
        else
            ::unsetenv("PYTHONPATH");
    }
    ScopedPythonPath(const ScopedPythonPath&) = delete;
    ScopedPythonPath& operator=(const ScopedPythonPath&) = delete;

private:
    std::string m_old;
    bool m_had = false;
};

} // namespace krel::test
