#pragma once
// Fixed key pairs for the key, key-file and keyring tests (crypto/tests/keys), and keys made
// from them.

#include "CryptoTestSupport.h"
#include "crypto/KrelKey.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace krel::test {

struct KeyTexts {
    std::string publicText;  // Base64 in lines of 72 characters
    std::string privateText; // upper-case hexadecimal
};

// "rsa1024" (scheme "RSA"), "elgamal-dsa1024" ("ElGamal/DSA"), "ecp256" ("ECP").
inline KeyTexts FixtureKey(const std::string& name) {
    const std::string base = std::string(KREL_SOURCE_DIR) + "/crypto/tests/keys/" + name;
    return {ReadFile(base + ".pub"), ReadFile(base + ".prv")};
}

// A secret key of the fixture, its private text protected by the password.
inline std::unique_ptr<CKrelKey> MakeSecretKey(const std::string& fixture,
                                               const std::string& cipher, const std::string& email,
                                               const std::string& password,
                                               uint64_t created = 1262304000) {
    const KeyTexts texts = FixtureKey(fixture);
    CKrelKey::Fields fields;
    fields.email = email;
    fields.publicKey = texts.publicText;
    fields.encryptedPrivateKey = ProtectPrivateText(texts.privateText, password);
    fields.creationTime = created;
    fields.name = "Key " + fixture;
    fields.cipher = cipher;
    fields.trust = 2;
    return std::make_unique<CKrelKey>(fields);
}

// The public half of a fixture as a peer's key.
inline std::unique_ptr<CKrelKey> MakePublicKey(const std::string& fixture,
                                               const std::string& cipher, const std::string& email,
                                               uint64_t created = 1262304000) {
    CKrelKey::Fields fields;
    fields.email = email;
    fields.publicKey = FixtureKey(fixture).publicText;
    fields.creationTime = created;
    fields.name = "Peer " + email;
    fields.cipher = cipher;
    return std::make_unique<CKrelKey>(fields);
}

// Accounts as keys may name them: one address in either case, lists separated by ";" or ",",
// wildcards, and an address with blanks around it.
inline const std::vector<std::string>& SampleAccounts() {
    static const std::vector<std::string> accounts = {"bob@example.org",
                                                      "BOB@Example.org",
                                                      "carol@example.org; bob@example.org",
                                                      "dave@example.org,erin@example.org",
                                                      "*",
                                                      "",
                                                      " erin@example.org "};
    return accounts;
}

// Local time in a fixed zone (one hour east of UTC, with summer time) for as long as it lives.
class FixedTimeZone {
public:
    FixedTimeZone() {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    ~FixedTimeZone() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    FixedTimeZone(const FixedTimeZone&) = delete;
    FixedTimeZone& operator=(const FixedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace krel::test
