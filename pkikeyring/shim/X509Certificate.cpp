/*
 * Reaches GnuTLS through a table of function pointers loaded on first use, for certificates,
 * private keys, chain checks, PKCS #12 files, detached PKCS #7 signatures and the key and content
 * ciphers of enveloped data. GnuTls loads the table once per process; FromDer, FromFileBytes,
 * ReadPkcs12, FromPkcs8, RunContentCipher and RandomBytes check it for null, while methods of an
 * existing certificate or key use Loaded, since such an object was built through the table. Every
 * buffer GnuTLS allocates is copied into a string and released through the library's own
 * deallocator by Take. VerifyChain builds chains from the given roots and intermediates and from
 * the system's anchors held by CSystemTrust.
 */
#include "pkikeyring/shim/X509Certificate.h"

#include "platform/SecureWipe.h"
#include "platform/SharedLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/pkcs12.h>
#include <gnutls/pkcs7.h>
#include <gnutls/x509-ext.h>
#include <gnutls/x509.h>
#include <mutex>

namespace krel::pki {

namespace {

// GnuTLS's functions, found when the first certificate is read or the first certificate
// operation runs. A user without certificates never needs them, and a linked GnuTLS would be
// mapped with its eight libraries (p11-kit, nettle, gmp...) and run its library constructor at
// every start of the program and of this plug-in, a good part of a start without a display. The
// headers give only types and constants; every call goes through this table.
struct GnuTlsApi {
    // Keeps the library mapped for as long as the table lives, which is the function-local static
    // in GnuTls.
    std::unique_ptr<CSharedLibrary> library;
    // The library's deallocator: a variable it exports, holding the function.
    const gnutls_free_function* free = nullptr;
    // Each member has the exact type of the GnuTLS function it names, taken from the header, so a
    // call through it is type-checked like a direct call.
    decltype(&::gnutls_cipher_decrypt2) cipher_decrypt2 = nullptr;
    decltype(&::gnutls_cipher_deinit) cipher_deinit = nullptr;
    decltype(&::gnutls_cipher_encrypt2) cipher_encrypt2 = nullptr;
    decltype(&::gnutls_cipher_get_block_size) cipher_get_block_size = nullptr;
    decltype(&::gnutls_cipher_init) cipher_init = nullptr;
    decltype(&::gnutls_pem_base64_decode2) pem_base64_decode2 = nullptr;
    decltype(&::gnutls_pk_get_name) pk_get_name = nullptr;
    decltype(&::gnutls_pkcs12_deinit) pkcs12_deinit = nullptr;
    decltype(&::gnutls_pkcs12_import) pkcs12_import = nullptr;
    decltype(&::gnutls_pkcs12_init) pkcs12_init = nullptr;
    decltype(&::gnutls_pkcs12_simple_parse) pkcs12_simple_parse = nullptr;
    decltype(&::gnutls_pkcs12_verify_mac) pkcs12_verify_mac = nullptr;
    decltype(&::gnutls_pkcs7_deinit) pkcs7_deinit = nullptr;
    decltype(&::gnutls_pkcs7_export2) pkcs7_export2 = nullptr;
    decltype(&::gnutls_pkcs7_get_signature_count) pkcs7_get_signature_count = nullptr;
    decltype(&::gnutls_pkcs7_import) pkcs7_import = nullptr;
    decltype(&::gnutls_pkcs7_init) pkcs7_init = nullptr;
    decltype(&::gnutls_pkcs7_sign) pkcs7_sign = nullptr;
    decltype(&::gnutls_pkcs7_verify_direct) pkcs7_verify_direct = nullptr;
    decltype(&::gnutls_privkey_decrypt_data2) privkey_decrypt_data2 = nullptr;
    decltype(&::gnutls_privkey_deinit) privkey_deinit = nullptr;
    decltype(&::gnutls_privkey_import_x509) privkey_import_x509 = nullptr;
    decltype(&::gnutls_privkey_init) privkey_init = nullptr;
    decltype(&::gnutls_pubkey_deinit) pubkey_deinit = nullptr;
    decltype(&::gnutls_pubkey_encrypt_data) pubkey_encrypt_data = nullptr;
    decltype(&::gnutls_pubkey_get_key_id) pubkey_get_key_id = nullptr;
    decltype(&::gnutls_pubkey_get_pk_algorithm) pubkey_get_pk_algorithm = nullptr;
    decltype(&::gnutls_pubkey_import_privkey) pubkey_import_privkey = nullptr;
    decltype(&::gnutls_pubkey_import_x509) pubkey_import_x509 = nullptr;
    decltype(&::gnutls_pubkey_init) pubkey_init = nullptr;
    decltype(&::gnutls_rnd) rnd = nullptr;
    decltype(&::gnutls_sign_get_name) sign_get_name = nullptr;
    decltype(&::gnutls_subject_alt_names_deinit) subject_alt_names_deinit = nullptr;
    decltype(&::gnutls_subject_alt_names_get) subject_alt_names_get = nullptr;
    decltype(&::gnutls_subject_alt_names_init) subject_alt_names_init = nullptr;
    decltype(&::gnutls_x509_crt_check_issuer) x509_crt_check_issuer = nullptr;
    decltype(&::gnutls_x509_crt_deinit) x509_crt_deinit = nullptr;
    decltype(&::gnutls_x509_crt_export2) x509_crt_export2 = nullptr;
    decltype(&::gnutls_x509_crt_get_activation_time) x509_crt_get_activation_time = nullptr;
    decltype(&::gnutls_x509_crt_get_dn3) x509_crt_get_dn3 = nullptr;
    decltype(&::gnutls_x509_crt_get_dn_by_oid) x509_crt_get_dn_by_oid = nullptr;
    decltype(&::gnutls_x509_crt_get_expiration_time) x509_crt_get_expiration_time = nullptr;
    decltype(&::gnutls_x509_crt_get_extension_by_oid2) x509_crt_get_extension_by_oid2 = nullptr;
    decltype(&::gnutls_x509_crt_get_fingerprint) x509_crt_get_fingerprint = nullptr;
    decltype(&::gnutls_x509_crt_get_issuer_dn3) x509_crt_get_issuer_dn3 = nullptr;
    decltype(&::gnutls_x509_crt_get_issuer_dn_by_oid) x509_crt_get_issuer_dn_by_oid = nullptr;
    decltype(&::gnutls_x509_crt_get_key_id) x509_crt_get_key_id = nullptr;
    decltype(&::gnutls_x509_crt_get_pk_algorithm) x509_crt_get_pk_algorithm = nullptr;
    decltype(&::gnutls_x509_crt_get_raw_dn) x509_crt_get_raw_dn = nullptr;
    decltype(&::gnutls_x509_crt_get_raw_issuer_dn) x509_crt_get_raw_issuer_dn = nullptr;
    decltype(&::gnutls_x509_crt_get_serial) x509_crt_get_serial = nullptr;
    decltype(&::gnutls_x509_crt_get_signature_algorithm) x509_crt_get_signature_algorithm = nullptr;
    decltype(&::gnutls_x509_crt_get_subject_key_id) x509_crt_get_subject_key_id = nullptr;
    decltype(&::gnutls_x509_crt_get_version) x509_crt_get_version = nullptr;
    decltype(&::gnutls_x509_crt_import) x509_crt_import = nullptr;
    decltype(&::gnutls_x509_crt_init) x509_crt_init = nullptr;
    decltype(&::gnutls_x509_crt_verify) x509_crt_verify = nullptr;
    decltype(&::gnutls_x509_ext_import_subject_alt_names) x509_ext_import_subject_alt_names =
        nullptr;
    decltype(&::gnutls_x509_privkey_deinit) x509_privkey_deinit = nullptr;
    decltype(&::gnutls_x509_privkey_export2_pkcs8) x509_privkey_export2_pkcs8 = nullptr;
    decltype(&::gnutls_x509_privkey_import_pkcs8) x509_privkey_import_pkcs8 = nullptr;
    decltype(&::gnutls_x509_privkey_init) x509_privkey_init = nullptr;
    decltype(&::gnutls_x509_trust_list_add_system_trust) x509_trust_list_add_system_trust = nullptr;
    decltype(&::gnutls_x509_trust_list_add_trust_file) x509_trust_list_add_trust_file = nullptr;
    decltype(&::gnutls_x509_trust_list_deinit) x509_trust_list_deinit = nullptr;
    decltype(&::gnutls_x509_trust_list_get_issuer) x509_trust_list_get_issuer = nullptr;
    decltype(&::gnutls_x509_trust_list_init) x509_trust_list_init = nullptr;
};

// The loaded library, once for the process; null when it cannot be loaded or lacks a function,
// and then every operation that would need it fails as it does on input it cannot read.
const GnuTlsApi* GnuTls() {
    // Function-local static initialisation runs the loader once even when several threads make the
    // first call together; each find binds one member to the export of that name.
    static const std::unique_ptr<const GnuTlsApi> api =
        CSharedLibrary::LoadFunctionTable<GnuTlsApi>("libgnutls.so.30", [](GnuTlsApi& tls,
                                                                           const auto& find) {
            // Binds the member to the exported variable's address, which is why calls go through
            // (*tls.free) rather than tls.free.
            find(tls.free, "gnutls_free");
            find(tls.cipher_decrypt2, "gnutls_cipher_decrypt2");
            find(tls.cipher_deinit, "gnutls_cipher_deinit");
            find(tls.cipher_encrypt2, "gnutls_cipher_encrypt2");
            find(tls.cipher_get_block_size, "gnutls_cipher_get_block_size");
            find(tls.cipher_init, "gnutls_cipher_init");
            find(tls.pem_base64_decode2, "gnutls_pem_base64_decode2");
            find(tls.pk_get_name, "gnutls_pk_get_name");
            find(tls.pkcs12_deinit, "gnutls_pkcs12_deinit");
            find(tls.pkcs12_import, "gnutls_pkcs12_import");
            find(tls.pkcs12_init, "gnutls_pkcs12_init");
            find(tls.pkcs12_simple_parse, "gnutls_pkcs12_simple_parse");
            find(tls.pkcs12_verify_mac, "gnutls_pkcs12_verify_mac");
            find(tls.pkcs7_deinit, "gnutls_pkcs7_deinit");
            find(tls.pkcs7_export2, "gnutls_pkcs7_export2");
            find(tls.pkcs7_get_signature_count, "gnutls_pkcs7_get_signature_count");
            find(tls.pkcs7_import, "gnutls_pkcs7_import");
            find(tls.pkcs7_init, "gnutls_pkcs7_init");
            find(tls.pkcs7_sign, "gnutls_pkcs7_sign");
            find(tls.pkcs7_verify_direct, "gnutls_pkcs7_verify_direct");
            find(tls.privkey_decrypt_data2, "gnutls_privkey_decrypt_data2");
            find(tls.privkey_deinit, "gnutls_privkey_deinit");
            find(tls.privkey_import_x509, "gnutls_privkey_import_x509");
            find(tls.privkey_init, "gnutls_privkey_init");
            find(tls.pubkey_deinit, "gnutls_pubkey_deinit");
            find(tls.pubkey_encrypt_data, "gnutls_pubkey_encrypt_data");
            find(tls.pubkey_get_key_id, "gnutls_pubkey_get_key_id");
            find(tls.pubkey_get_pk_algorithm, "gnutls_pubkey_get_pk_algorithm");
            find(tls.pubkey_import_privkey, "gnutls_pubkey_import_privkey");
            find(tls.pubkey_import_x509, "gnutls_pubkey_import_x509");
            find(tls.pubkey_init, "gnutls_pubkey_init");
            find(tls.rnd, "gnutls_rnd");
            find(tls.sign_get_name, "gnutls_sign_get_name");
            find(tls.subject_alt_names_deinit, "gnutls_subject_alt_names_deinit");
            find(tls.subject_alt_names_get, "gnutls_subject_alt_names_get");
            find(tls.subject_alt_names_init, "gnutls_subject_alt_names_init");
            find(tls.x509_crt_check_issuer, "gnutls_x509_crt_check_issuer");
            find(tls.x509_crt_deinit, "gnutls_x509_crt_deinit");
            find(tls.x509_crt_export2, "gnutls_x509_crt_export2");
            find(tls.x509_crt_get_activation_time, "gnutls_x509_crt_get_activation_time");
            find(tls.x509_crt_get_dn3, "gnutls_x509_crt_get_dn3");
            find(tls.x509_crt_get_dn_by_oid, "gnutls_x509_crt_get_dn_by_oid");
            find(tls.x509_crt_get_expiration_time, "gnutls_x509_crt_get_expiration_time");
            find(tls.x509_crt_get_extension_by_oid2, "gnutls_x509_crt_get_extension_by_oid2");
            find(tls.x509_crt_get_fingerprint, "gnutls_x509_crt_get_fingerprint");
            find(tls.x509_crt_get_issuer_dn3, "gnutls_x509_crt_get_issuer_dn3");
            find(tls.x509_crt_get_issuer_dn_by_oid, "gnutls_x509_crt_get_issuer_dn_by_oid");
            find(tls.x509_crt_get_key_id, "gnutls_x509_crt_get_key_id");
            find(tls.x509_crt_get_pk_algorithm, "gnutls_x509_crt_get_pk_algorithm");
            find(tls.x509_crt_get_raw_dn, "gnutls_x509_crt_get_raw_dn");
            find(tls.x509_crt_get_raw_issuer_dn, "gnutls_x509_crt_get_raw_issuer_dn");
            find(tls.x509_crt_get_serial, "gnutls_x509_crt_get_serial");
            find(tls.x509_crt_get_signature_algorithm, "gnutls_x509_crt_get_signature_algorithm");
            find(tls.x509_crt_get_subject_key_id, "gnutls_x509_crt_get_subject_key_id");
            find(tls.x509_crt_get_version, "gnutls_x509_crt_get_version");
            find(tls.x509_crt_import, "gnutls_x509_crt_import");
            find(tls.x509_crt_init, "gnutls_x509_crt_init");
            find(tls.x509_crt_verify, "gnutls_x509_crt_verify");
            find(tls.x509_ext_import_subject_alt_names, "gnutls_x509_ext_import_subject_alt_names");
            find(tls.x509_privkey_deinit, "gnutls_x509_privkey_deinit");
            find(tls.x509_privkey_export2_pkcs8, "gnutls_x509_privkey_export2_pkcs8");
            find(tls.x509_privkey_import_pkcs8, "gnutls_x509_privkey_import_pkcs8");
            find(tls.x509_privkey_init, "gnutls_x509_privkey_init");
            find(tls.x509_trust_list_add_system_trust, "gnutls_x509_trust_list_add_system_trust");
            find(tls.x509_trust_list_add_trust_file, "gnutls_x509_trust_list_add_trust_file");
            find(tls.x509_trust_list_deinit, "gnutls_x509_trust_list_deinit");
            find(tls.x509_trust_list_get_issuer, "gnutls_x509_trust_list_get_issuer");
            find(tls.x509_trust_list_init, "gnutls_x509_trust_list_init");
        });
    return api.get();
}

// For code that holds a certificate or a key: it was made through the table, so the library is
// loaded.
const GnuTlsApi& Loaded() {
    // Dereferences without a check, so it must only be reached once some object was built through
    // the table.
    return *GnuTls();
}

// The walk in VerifyChain runs while the chain holds at most ten, so it can end with eleven; an
// eleventh taken from the given lists leaves the chain partial, since the self-issued test runs
// only at the top of the loop.
constexpr std::size_t kMaxChainLength = 10;
// Bounds name reads: larger subject attribute values are not read, and name texts are cut to this
// many bytes.
constexpr std::size_t kMaxNameBytes = 4096;
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

// A certificate holds its GnuTLS handle as an untyped pointer; this gives it its type back.
gnutls_x509_crt_t Crt(const CX509Certificate& c) {
    return static_cast<gnutls_x509_crt_t>(c.Handle());
}

// Points GnuTLS at the view's bytes without copying; the const_cast is needed because the datum's
// pointer is not const, and the viewed bytes must stay alive while GnuTLS reads them.
gnutls_datum_t Datum(std::string_view bytes) {
    gnutls_datum_t d;
    d.data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    d.size = static_cast<unsigned>(bytes.size());
    return d;
}

// Takes a datum that GnuTLS allocated into a string and frees it.
std::string Take(gnutls_datum_t& d) {
    const GnuTlsApi& tls = Loaded();
    std::string out(reinterpret_cast<const char*>(d.data), d.size);
    (*tls.free)(d.data);
    // Clearing the datum keeps a later release of the same datum from freeing the buffer a second
    // time.
    d.data = nullptr;
    d.size = 0;
    return out;
}

// The index-th value of a subject attribute, or nothing at the end.
std::optional<std::string> SubjectAttribute(gnutls_x509_crt_t crt, const char* oid,
                                            unsigned index) {
    const GnuTlsApi& tls = Loaded();
    // A first try with 256 bytes; on GNUTLS_E_SHORT_MEMORY_BUFFER the needed size comes back in
    // size, and one retry is made only up to kMaxNameBytes. Example: a 300-byte value is read on
    // the second call, a 5000-byte one ends as nullopt.
    std::string buffer(256, '\0');
    size_t size = buffer.size();
    int rc = tls.x509_crt_get_dn_by_oid(crt, oid, index, 0, buffer.data(), &size);
    if (rc == GNUTLS_E_SHORT_MEMORY_BUFFER && size <= kMaxNameBytes) {
        buffer.assign(size, '\0');
        rc = tls.x509_crt_get_dn_by_oid(crt, oid, index, 0, buffer.data(), &size);
    }
    // Any error, the end of the attribute's values included, gives nullopt, which ends the loop in
    // EmailAddresses.
    if (rc < 0)
        return std::nullopt;
    buffer.resize(std::min(size, buffer.size()));
    // The size may count a terminating zero.
    while (!buffer.empty() && buffer.back() == '\0')
        buffer.pop_back();
    return buffer;
}

// Keeps only the e-mail (RFC 822) entries of the extension with that identifier; an absent or
// unreadable extension gives an empty list.
std::vector<std::string> AltNameAddresses(gnutls_x509_crt_t crt, const char* oid) {
    const GnuTlsApi& tls = Loaded();
    std::vector<std::string> out;
    gnutls_datum_t ext{nullptr, 0};
    unsigned critical = 0;
    if (tls.x509_crt_get_extension_by_oid2(crt, oid, 0, &ext, &critical) < 0)
        return out;
    gnutls_subject_alt_names_t names = nullptr;
    if (tls.subject_alt_names_init(&names) == 0) {
        if (tls.x509_ext_import_subject_alt_names(&ext, names, 0) == 0) {
            // Looks at 256 entries at most; the get call fails past the last entry, which ends the
            // loop sooner.
            for (unsigned i = 0; i < 256; ++i) {
                unsigned type = 0;
                gnutls_datum_t san{nullptr, 0};
                gnutls_datum_t other{nullptr, 0};
                if (tls.subject_alt_names_get(names, i, &type, &san, &other) < 0)
                    break;
                // Entries longer than kMaxNameBytes are skipped, not cut.
                if (type == GNUTLS_SAN_RFC822NAME && san.size <= kMaxNameBytes)
                    out.emplace_back(reinterpret_cast<const char*>(san.data), san.size);
            }
        }
        tls.subject_alt_names_deinit(names);
    }
    (*tls.free)(ext.data);
    return out;
}

// Compares the whole DER encodings, so two certificates with the same names and key but different
// bytes count as different.
bool SameCertificate(const CX509Certificate& a, const CX509Certificate& b) {
    return a.Der() == b.Der();
}

} // namespace

std::shared_ptr<const CX509Certificate> CX509Certificate::FromDer(std::string_view der) {
    // Empty or oversized input is refused before the library is loaded.
    if (der.empty() || der.size() > kMaxCertificateBytes)
        return nullptr;
    const GnuTlsApi* const api = GnuTls();
    if (api == nullptr)
        return nullptr;
    const GnuTlsApi& tls = *api;
    gnutls_x509_crt_t crt = nullptr;
    if (tls.x509_crt_init(&crt) < 0)
        return nullptr;
    const gnutls_datum_t d = Datum(der);
    if (tls.x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER) < 0) {
        tls.x509_crt_deinit(crt);
        return nullptr;
    }
    // From here the certificate owns the handle, so each early return below frees it through the
    // destructor.
    std::shared_ptr<CX509Certificate> cert(new CX509Certificate);
    cert->m_handle = crt;
    // The encoding exactly as GnuTLS holds it (trailing bytes after the certificate dropped).
    gnutls_datum_t exported{nullptr, 0};
    if (tls.x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &exported) < 0)
        return nullptr;
    cert->m_der = Take(exported);
    // The SHA-1 fingerprint is kept as 20 raw bytes; any other reported size makes the certificate
    // unreadable.
    unsigned char sha1[20];
    size_t size = sizeof sha1;
    if (tls.x509_crt_get_fingerprint(crt, GNUTLS_DIG_SHA1, sha1, &size) < 0 || size != 20)
        return nullptr;
    cert->m_sha1.assign(reinterpret_cast<const char*>(sha1), size);
    return cert;
}

std::shared_ptr<const CX509Certificate> CX509Certificate::FromFileBytes(std::string_view bytes) {
    if (bytes.size() > kMaxCertificateBytes)
        return nullptr;
    // Input with no PEM header is taken as DER; otherwise the block labelled CERTIFICATE is
    // decoded.
    if (bytes.find("-----BEGIN") == std::string_view::npos)
        return FromDer(bytes);
    const GnuTlsApi* const tls = GnuTls();
    if (tls == nullptr)
        return nullptr;
    gnutls_datum_t der{nullptr, 0};
    const gnutls_datum_t pem = Datum(bytes);
    if (tls->pem_base64_decode2("CERTIFICATE", &pem, &der) < 0)
        return nullptr;
    std::string raw = Take(der);
    // The decoded bytes pass through FromDer, so they meet the same size limit and checks as DER
    // input.
    return FromDer(raw);
}

CX509Certificate::~CX509Certificate() {
    if (m_handle != nullptr)
        Loaded().x509_crt_deinit(static_cast<gnutls_x509_crt_t>(m_handle));
}

std::vector<std::string> CX509Certificate::EmailAddresses(EmailSource source) const {
    switch (source) {
    case EmailSource::SubjectAltName:
        return AltNameAddresses(Crt(*this), "2.5.29.17");
    case EmailSource::OldSubjectAltName:
        return AltNameAddresses(Crt(*this), "2.5.29.7");
    case EmailSource::SubjectAttribute: {
        std::vector<std::string> out;
        // Reads up to 64 values of the attribute in order, stopping at the first index that gives
        // none.
        for (unsigned i = 0; i < 64; ++i) {
            auto value = SubjectAttribute(Crt(*this), "1.2.840.113549.1.9.1", i);
            if (!value)
                break;
            out.push_back(std::move(*value));
        }
        return out;
    }
    }
    return {};
}

// The first non-empty value among four subject attributes tried in the listed order (the last
// being the one EmailAddresses reads for SubjectAttribute), then the first e-mail of the subject
// alternative name, else an empty text.
std::string CX509Certificate::DisplayName() const {
    for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"})
        if (auto value = SubjectAttribute(Crt(*this), oid, 0); value && !value->empty())
            return *value;
    const auto alt = EmailAddresses(EmailSource::SubjectAltName);
    return alt.empty() ? std::string() : alt.front();
}

int64_t CX509Certificate::NotBefore() const {
    // GnuTLS gives seconds since the epoch, or (time_t)-1 when the time cannot be read; that value
    // passes through unchanged.
    return static_cast<int64_t>(Loaded().x509_crt_get_activation_time(Crt(*this)));
}

int64_t CX509Certificate::NotAfter() const {
    return static_cast<int64_t>(Loaded().x509_crt_get_expiration_time(Crt(*this)));
}

// At most 64 bytes are read; a longer serial makes the call fail and gives an empty text.
std::string CX509Certificate::SerialBytes() const {
    unsigned char serial[64];
    size_t size = sizeof serial;
    if (Loaded().x509_crt_get_serial(Crt(*this), serial, &size) < 0)
        return {};
    return std::string(reinterpret_cast<const char*>(serial), size);
}

// The key's size in bits as GnuTLS reports it; 0 when the algorithm cannot be read.
unsigned CX509Certificate::PublicKeyBits() const {
    unsigned bits = 0;
    if (Loaded().x509_crt_get_pk_algorithm(Crt(*this), &bits) < 0)
        return 0;
    return bits;
}

bool CX509Certificate::HasRsaKey() const {
    // Passes null for the bit count, asking only for the algorithm.
    return Loaded().x509_crt_get_pk_algorithm(Crt(*this), nullptr) == GNUTLS_PK_RSA;
}

// The issuer name as its raw DER bytes, empty when it cannot be read; IsSelfIssued compares it
// with SubjectDer.
std::string CX509Certificate::IssuerDer() const {
    gnutls_datum_t d{nullptr, 0};
    if (Loaded().x509_crt_get_raw_issuer_dn(Crt(*this), &d) < 0)
        return {};
    return Take(d);
}

std::string CX509Certificate::SubjectDer() const {
    gnutls_datum_t d{nullptr, 0};
    if (Loaded().x509_crt_get_raw_dn(Crt(*this), &d) < 0)
        return {};
    return Take(d);
}

// Compares the raw DER of both names, so names that differ only in encoding are not the same; when
// neither can be read both texts are empty and the result is true.
bool CX509Certificate::IsSelfIssued() const {
    return IssuerDer() == SubjectDer();
}

// The subject key identifier, at most 64 bytes; empty when the extension is absent or longer.
std::string CX509Certificate::SubjectKeyId() const {
    unsigned char id[64];
    size_t size = sizeof id;
    unsigned critical = 0;
    if (Loaded().x509_crt_get_subject_key_id(Crt(*this), id, &size, &critical) < 0)
        return {};
    return std::string(reinterpret_cast<const char*>(id), size);
}

namespace {

// A name as an RFC 4514 string; empty when it cannot be read.
std::string NameText(gnutls_x509_crt_t crt, bool issuer) {
    const GnuTlsApi& tls = Loaded();
    gnutls_datum_t d{nullptr, 0};
    if ((issuer ? tls.x509_crt_get_issuer_dn3(crt, &d, 0) : tls.x509_crt_get_dn3(crt, &d, 0)) < 0)
        return {};
    std::string text = Take(d);
    // A text longer than the bound is cut there: a 5000-byte name gives its first 4096 bytes.
    if (text.size() > kMaxNameBytes)
        text.resize(kMaxNameBytes);
    return text;
}

// The index-th value of an issuer attribute, or nothing.
std::optional<std::string> IssuerAttribute(gnutls_x509_crt_t crt, const char* oid) {
    // Reads only the first value, into one buffer of kMaxNameBytes; a larger value is not retried
    // and gives nullopt.
    std::string buffer(kMaxNameBytes, '\0');
    size_t size = buffer.size();
    if (Loaded().x509_crt_get_issuer_dn_by_oid(crt, oid, 0, 0, buffer.data(), &size) < 0)
        return std::nullopt;
    buffer.resize(std::min(size, buffer.size()));
    while (!buffer.empty() && buffer.back() == '\0')
        buffer.pop_back();
    return buffer;
}

} // namespace

std::string CX509Certificate::SubjectText() const {
    return NameText(Crt(*this), false);
}

std::string CX509Certificate::IssuerText() const {
    return NameText(Crt(*this), true);
}

// The same order as DisplayName without the e-mail attribute and without an alternative-name
// fallback; empty when none of the three is set.
std::string CX509Certificate::IssuerDisplayName() const {
    for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10"})
        if (auto value = IssuerAttribute(Crt(*this), oid); value && !value->empty())
            return *value;
    return {};
}

int CX509Certificate::Version() const {
    // The version number GnuTLS reports, such as 3 for a v3 certificate; an error gives 0.
    const int version = Loaded().x509_crt_get_version(Crt(*this));
    return version < 0 ? 0 : version;
}

std::string CX509Certificate::SignatureAlgorithmName() const {
    const GnuTlsApi& tls = Loaded();
    const int algorithm = tls.x509_crt_get_signature_algorithm(Crt(*this));
    // An empty text when the algorithm cannot be read or has no name.
    const char* name = algorithm < 0
                           ? nullptr
                           : tls.sign_get_name(static_cast<gnutls_sign_algorithm_t>(algorithm));
    return name != nullptr ? name : std::string();
}

std::string CX509Certificate::PublicKeyAlgorithmName() const {
    const GnuTlsApi& tls = Loaded();
    const int algorithm = tls.x509_crt_get_pk_algorithm(Crt(*this), nullptr);
    const char* name =
        algorithm < 0 ? nullptr : tls.pk_get_name(static_cast<gnutls_pk_algorithm_t>(algorithm));
    return name != nullptr ? name : std::string();
}

// ---- chains ----

namespace {

// Checks one link, that issuer signed subject; validity times are left to VerifyChain and SHA-1 is
// allowed. Status bits map onto the chain flags, and a failed call counts as a bad signature.
uint32_t LinkErrors(const CX509Certificate& subject, const CX509Certificate& issuer) {
    const GnuTlsApi& tls = Loaded();
    gnutls_x509_crt_t ca = Crt(issuer);
    unsigned status = 0;
    const unsigned flags = GNUTLS_VERIFY_DISABLE_TIME_CHECKS |
                           GNUTLS_VERIFY_DISABLE_TRUSTED_TIME_CHECKS |
                           GNUTLS_VERIFY_ALLOW_SIGN_WITH_SHA1 | GNUTLS_VERIFY_DO_NOT_ALLOW_SAME;
    if (tls.x509_crt_verify(Crt(subject), &ca, 1, flags, &status) < 0)
        return kChainBadSignature;
    uint32_t errors = 0;
    if (status & (GNUTLS_CERT_SIGNATURE_FAILURE | GNUTLS_CERT_INSECURE_ALGORITHM))
        errors |= kChainBadSignature;
    if (status & (GNUTLS_CERT_SIGNER_NOT_CA | GNUTLS_CERT_SIGNER_CONSTRAINTS_FAILURE |
                  GNUTLS_CERT_PURPOSE_MISMATCH))
        errors |= kChainBadUsage;
    if (status & GNUTLS_CERT_REVOKED)
        errors |= kChainRevoked;
    // Any other refusal of a link that was found by name is a signature that does not hold.
    if (errors == 0 && status != 0)
        errors |= kChainBadSignature;
    return errors;
}

// The system's trust anchors, as GnuTLS finds them (the distribution's CA bundle and its
// PKCS #11 trust module), or those of the PEM file that KREL_SYSTEM_TRUST names. Loaded on first
// use and again when that variable changes; one lookup at a time.
class CSystemTrust {
public:
    // The anchor that issued the certificate (the certificate itself for an anchor that is
    // self-issued), or null.
    CertificatePtr IssuerOf(const CX509Certificate& certificate) {
        const GnuTlsApi& tls = Loaded();
        // One lock covers loading the list and the lookup, so a reload after the variable changes
        // cannot free the list under another thread's lookup.
        std::lock_guard hold(m_lock);
        gnutls_x509_trust_list_t list = List();
        if (list == nullptr)
            return nullptr;
        gnutls_x509_crt_t found = nullptr;
        // GNUTLS_TL_GET_COPY gives a certificate the caller owns; it is freed below once its DER
        // has been read into a new certificate.
        if (tls.x509_trust_list_get_issuer(list, Crt(certificate), &found, GNUTLS_TL_GET_COPY) <
                0 ||
            found == nullptr)
            return nullptr;
        gnutls_datum_t der{nullptr, 0};
        CertificatePtr issuer;
        if (tls.x509_crt_export2(found, GNUTLS_X509_FMT_DER, &der) == 0) {
            const std::string bytes = Take(der);
            issuer = CX509Certificate::FromDer(bytes);
        }
        tls.x509_crt_deinit(found);
        return issuer;
    }

private:
    // Reloads only when KREL_SYSTEM_TRUST differs from the value used last; unset and empty both
    // mean the system's anchors. A failed load is remembered too, so it is tried again only after
    // the variable changes.
    gnutls_x509_trust_list_t List() {
        const GnuTlsApi& tls = Loaded();
        const char* named = std::getenv("KREL_SYSTEM_TRUST");
        const std::string source = named != nullptr ? named : "";
        if (m_loaded && source == m_source)
            return m_list;
        if (m_list != nullptr)
            tls.x509_trust_list_deinit(m_list, 1);
        m_list = nullptr;
        m_loaded = true;
        m_source = source;
        if (tls.x509_trust_list_init(&m_list, 0) < 0) {
            m_list = nullptr;
            return nullptr;
        }
        const int added = source.empty()
                              ? tls.x509_trust_list_add_system_trust(m_list, 0, 0)
                              : tls.x509_trust_list_add_trust_file(m_list, source.c_str(), nullptr,
                                                                   GNUTLS_X509_FMT_PEM, 0, 0);
        if (added < 0) {
            tls.x509_trust_list_deinit(m_list, 1);
            m_list = nullptr;
        }
        return m_list;
    }

    std::mutex m_lock;
    bool m_loaded = false;
    std::string m_source;
    gnutls_x509_trust_list_t m_list = nullptr;
};

CSystemTrust& SystemTrust() {
    // Never deleted, so lookups made while the process ends still find the mutex and list alive.
    static CSystemTrust* trust = new CSystemTrust; // lives as long as the process
    return *trust;
}

} // namespace

ChainResult VerifyChain(const CX509Certificate& certificate,
                        const std::vector<CertificatePtr>& intermediates,
                        const std::vector<CertificatePtr>& roots, int64_t now) {
    // This form consults the system's anchors as well as the given roots.
    return VerifyChain(certificate, intermediates, roots, now, true);
}

// Walks upwards from the certificate, taking each issuer by name from roots, then intermediates,
// then the system's trust, never a certificate already in the chain. It stops at a self-issued
// certificate, at a system anchor that is not self-issued, when no issuer is found, or past the
// length cap; then each link's signature and each certificate's validity at now are checked and
// the flags ORed together.
ChainResult VerifyChain(const CX509Certificate& certificate,
                        const std::vector<CertificatePtr>& intermediates,
                        const std::vector<CertificatePtr>& roots, int64_t now, bool systemTrust) {
    const GnuTlsApi& tls = Loaded();
    ChainResult result;
    std::vector<const CX509Certificate*> chain{&certificate};
    // IssuerOf returns new objects; keeping them here keeps their raw pointers in chain valid
    // until the result is built.
    std::vector<CertificatePtr> anchors; // issuers found in the system's trust, kept alive
    auto inChain = [&](const CX509Certificate& c) {
        return std::any_of(chain.begin(), chain.end(),
                           [&](const CX509Certificate* x) { return SameCertificate(*x, c); });
    };
    // A given root matches by identical DER, not by name.
    auto isRoot = [&](const CX509Certificate& c) {
        return std::any_of(roots.begin(), roots.end(),
                           [&](const CertificatePtr& r) { return r && SameCertificate(*r, c); });
    };
    // A self-issued top counts as a system anchor when the system's lookup returns that very
    // certificate as its own issuer.
    auto isSystemAnchor = [&](const CX509Certificate& c) {
        if (!systemTrust)
            return false;
        const CertificatePtr found = SystemTrust().IssuerOf(c);
        return found && SameCertificate(*found, c);
    };
    bool complete = false;
    bool anchored = false; // the chain ends at an anchor of the system that is not self-issued
    while (chain.size() <= kMaxChainLength) {
        const CX509Certificate& current = *chain.back();
        // A self-issued certificate ends the walk as complete whether or not it is trusted; trust
        // is judged after the loop.
        if (current.IsSelfIssued()) {
            complete = true;
            break;
        }
        // The issuer by name (and key identifier where both carry one): a trusted root first.
        const CX509Certificate* issuer = nullptr;
        // Roots are searched first, so a certificate given both as root and as intermediate is
        // taken from roots.
        for (const auto* list : {&roots, &intermediates}) {
            for (const CertificatePtr& candidate : *list)
                if (candidate && !inChain(*candidate) &&
                    tls.x509_crt_check_issuer(Crt(current), Crt(*candidate)) != 0) {
                    issuer = candidate.get();
                    break;
                }
            if (issuer != nullptr)
                break;
        }
        // Then the system's trusted authorities: an anchor found there ends the chain.
        bool fromSystem = false;
        if (issuer == nullptr && systemTrust) {
            // Reached only when neither list gave an issuer; an anchor already in the chain leaves
            // issuer null, and the walk ends as partial.
            if (CertificatePtr anchor = SystemTrust().IssuerOf(current);
                anchor && !inChain(*anchor)) {
                issuer = anchor.get();
                anchors.push_back(std::move(anchor));
                fromSystem = true;
            }
        }
        if (issuer == nullptr)
            break;
        chain.push_back(issuer);
        // An anchor of the system that is not self-issued is trusted as it stands, so the chain
        // ends there without the self-signature and root checks below.
        if (fromSystem && !issuer->IsSelfIssued()) {
            complete = anchored = true;
            break;
        }
    }
    // The length counts the certificate itself, so a lone self-issued certificate has length 1 and
    // no links.
    result.length = chain.size();
    // Each adjacent pair is one link: n certificates give n-1 checks.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        result.errors |= LinkErrors(*chain[i], *chain[i + 1]);
    // Every certificate, anchors included, must be valid at now; any one outside its window sets
    // the flag.
    for (const CX509Certificate* c : chain)
        if (now < c->NotBefore() || now > c->NotAfter())
            result.errors |= kChainNotTimeValid;
    // A partial chain gets no root check; kChainUntrustedRoot is set only for a complete chain
    // whose self-issued top is neither a given root nor a system anchor.
    if (!complete) {
        result.errors |= kChainPartial;
    } else if (!anchored) {
        const CX509Certificate& top = *chain.back();
        // A self-issued certificate's own signature must hold too.
        gnutls_x509_crt_t self = Crt(top);
        unsigned status = 0;
        // Verifies the top against itself; only the signature failure bit of the status is taken,
        // so other status bits do not mark a self-issued top.
        if (tls.x509_crt_verify(self, &self, 1,
                                GNUTLS_VERIFY_DISABLE_TIME_CHECKS |
                                    GNUTLS_VERIFY_DISABLE_TRUSTED_TIME_CHECKS |
                                    GNUTLS_VERIFY_ALLOW_SIGN_WITH_SHA1,
                                &status) < 0 ||
            (status & GNUTLS_CERT_SIGNATURE_FAILURE) != 0)
            result.errors |= kChainBadSignature;
        if (!isRoot(top) && !isSystemAnchor(top))
            result.errors |= kChainUntrustedRoot;
    }
    return result;
}

// ---- PKCS #12 ----

Pkcs12Content::~Pkcs12Content() {
    // Wipes the unencrypted PKCS #8 key before its memory is released.
    SecureWipeText(privateKeyPkcs8);
}

std::optional<Pkcs12Content> ReadPkcs12(std::string_view bytes, const std::string& password,
                                        Pkcs12Error& error) {
    // Malformed is the answer of every early failure below unless a more precise one is set.
    error = Pkcs12Error::Malformed;
    if (bytes.empty() || bytes.size() > kMaxPkcs12Bytes)
        return std::nullopt;
    const GnuTlsApi* const api = GnuTls();
    if (api == nullptr) {
        // Without the library no PKCS #12 file can be opened here.
        error = Pkcs12Error::Unsupported;
        return std::nullopt;
    }
    const GnuTlsApi& tls = *api;
    gnutls_pkcs12_t p12 = nullptr;
    if (tls.pkcs12_init(&p12) < 0)
        return std::nullopt;
    // Releases the PKCS #12 structure on every return path from here on.
    struct Pkcs12Owner {
        const GnuTlsApi& tls;
        gnutls_pkcs12_t p12;
        ~Pkcs12Owner() { tls.pkcs12_deinit(p12); }
    } owner{tls, p12};
    const gnutls_datum_t d = Datum(bytes);
    // Input containing a PEM header is imported as PEM, otherwise as DER.
    const bool pem = bytes.find("-----BEGIN") != std::string_view::npos;
    if (tls.pkcs12_import(p12, &d, pem ? GNUTLS_X509_FMT_PEM : GNUTLS_X509_FMT_DER, 0) < 0)
        return std::nullopt;
    // The MAC is checked first: its verification failure reads as a wrong password, any other
    // error as unsupported.
    const int mac = tls.pkcs12_verify_mac(p12, password.c_str());
    if (mac == GNUTLS_E_MAC_VERIFY_FAILED) {
        error = Pkcs12Error::WrongPassword;
        return std::nullopt;
    }
    if (mac < 0) {
        error = Pkcs12Error::Unsupported;
        return std::nullopt;
    }
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t* chain = nullptr;
    unsigned chainSize = 0;
    gnutls_x509_crt_t* extras = nullptr;
    unsigned extraSize = 0;
    // Decrypts the file's bags with the same password and pairs the key with its certificate:
    // chain[0] is the key's certificate, the rest its issuers, and extras the file's other
    // certificates.
    const int parsed = tls.pkcs12_simple_parse(p12, password.c_str(), &key, &chain, &chainSize,
                                               &extras, &extraSize, nullptr, 0);
    std::optional<Pkcs12Content> content;
    auto take = [&tls](gnutls_x509_crt_t crt) -> CertificatePtr {
        gnutls_datum_t der{nullptr, 0};
        if (tls.x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der) < 0)
            return nullptr;
        const std::string raw = Take(der);
        return CX509Certificate::FromDer(raw);
    };
    if (parsed < 0) {
        // A decryption failure after a good MAC still reads as a wrong password, an unknown cipher
        // or algorithm as unsupported, and every other parse failure as no key.
        error = parsed == GNUTLS_E_DECRYPTION_FAILED ? Pkcs12Error::WrongPassword
                : parsed == GNUTLS_E_UNKNOWN_CIPHER_TYPE || parsed == GNUTLS_E_UNKNOWN_ALGORITHM
                    ? Pkcs12Error::Unsupported
                    : Pkcs12Error::NoKey;
    } else if (key == nullptr || chainSize == 0) {
        error = Pkcs12Error::NoKey;
    } else {
        gnutls_datum_t pkcs8{nullptr, 0};
        Pkcs12Content found;
        // Exports the key unencrypted, copies it, and wipes the library's copy before releasing
        // it.
        if (tls.x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN,
                                           &pkcs8) == 0) {
            found.privateKeyPkcs8.assign(reinterpret_cast<const char*>(pkcs8.data), pkcs8.size);
            SecureWipeMemory(pkcs8.data, pkcs8.size);
            (*tls.free)(pkcs8.data);
        }
        // A certificate that fails to convert is dropped from others without failing the import;
        // only a missing key or main certificate gives NoKey.
        found.certificate = take(chain[0]);
        for (unsigned i = 1; i < chainSize; ++i)
            if (CertificatePtr c = take(chain[i]))
                found.others.push_back(std::move(c));
        for (unsigned i = 0; i < extraSize; ++i)
            if (CertificatePtr c = take(extras[i]))
                found.others.push_back(std::move(c));
        if (found.privateKeyPkcs8.empty() || !found.certificate) {
            error = Pkcs12Error::NoKey;
        } else {
            error = Pkcs12Error::None;
            content = std::move(found);
        }
    }
    // Everything GnuTLS handed out is released on every path; each certificate is freed before the
    // array that held it.
    if (key != nullptr)
        tls.x509_privkey_deinit(key);
    for (unsigned i = 0; i < chainSize; ++i)
        tls.x509_crt_deinit(chain[i]);
    (*tls.free)(chain);
    for (unsigned i = 0; i < extraSize; ++i)
        tls.x509_crt_deinit(extras[i]);
    (*tls.free)(extras);
    return content;
}

// ---- private keys ----

std::unique_ptr<CPrivateKey> CPrivateKey::FromPkcs8(std::string_view bytes) {
    // Takes the certificates' size limit; the key must be unencrypted PKCS #8, read as PEM when it
    // contains a PEM header and as DER otherwise.
    if (bytes.empty() || bytes.size() > kMaxCertificateBytes)
        return nullptr;
    const GnuTlsApi* const api = GnuTls();
    if (api == nullptr)
        return nullptr;
    const GnuTlsApi& tls = *api;
    gnutls_x509_privkey_t x509 = nullptr;
    if (tls.x509_privkey_init(&x509) < 0)
        return nullptr;
    const gnutls_datum_t d = Datum(bytes);
    const bool pem = bytes.find("-----BEGIN") != std::string_view::npos;
    if (tls.x509_privkey_import_pkcs8(x509, &d, pem ? GNUTLS_X509_FMT_PEM : GNUTLS_X509_FMT_DER,
                                      nullptr, GNUTLS_PKCS_PLAIN) < 0) {
        tls.x509_privkey_deinit(x509);
        return nullptr;
    }
    gnutls_privkey_t key = nullptr;
    if (tls.privkey_init(&key) < 0) {
        tls.x509_privkey_deinit(x509);
        return nullptr;
    }
    // With GNUTLS_PRIVKEY_IMPORT_AUTO_RELEASE the abstract key takes over the x509 key on success,
    // so only a failed import frees both here.
    if (tls.privkey_import_x509(key, x509, GNUTLS_PRIVKEY_IMPORT_AUTO_RELEASE) < 0) {
        tls.x509_privkey_deinit(x509);
        tls.privkey_deinit(key);
        return nullptr;
    }
    std::unique_ptr<CPrivateKey> out(new CPrivateKey);
    out->m_handle = key;
    return out;
}

CPrivateKey::~CPrivateKey() {
    if (m_handle != nullptr)
        Loaded().privkey_deinit(static_cast<gnutls_privkey_t>(m_handle));
}

// Compares SHA-256 key identifiers of the key's public half and of the certificate's key; any
// failure gives false.
bool CPrivateKey::Matches(const CX509Certificate& certificate) const {
    const GnuTlsApi& tls = Loaded();
    gnutls_pubkey_t pub = nullptr;
    if (tls.pubkey_init(&pub) < 0)
        return false;
    bool same = false;
    if (tls.pubkey_import_privkey(pub, static_cast<gnutls_privkey_t>(m_handle), 0, 0) == 0) {
        unsigned char a[64];
        unsigned char b[64];
        size_t sa = sizeof a;
        size_t sb = sizeof b;
        if (tls.pubkey_get_key_id(pub, GNUTLS_KEYID_USE_SHA256, a, &sa) == 0 &&
            tls.x509_crt_get_key_id(Crt(certificate), GNUTLS_KEYID_USE_SHA256, b, &sb) == 0)
            same = sa == sb && std::memcmp(a, b, sa) == 0;
    }
    tls.pubkey_deinit(pub);
    return same;
}

std::optional<std::string> CPrivateKey::DecryptKeyBlock(std::string_view block,
                                                        std::size_t length) const {
    // Accepts key blocks of 1 to 64 bytes, decrypted from at most 1024 bytes of input.
    if (length == 0 || length > 64 || block.size() > 1024)
        return std::nullopt;
    // The random bytes are made first; without the library or a working generator the result is
    // nullopt before any decryption.
    std::string out = RandomBytes(length);
    if (out.size() != length)
        return std::nullopt;
    const gnutls_datum_t in = Datum(block);
    std::string plain(length, '\0');
    // Constant time: a block that does not decrypt leaves the random bytes in place, so a
    // wrong key and a bad padding look alike to whoever sent the data.
    if (Loaded().privkey_decrypt_data2(static_cast<gnutls_privkey_t>(m_handle), 0, &in,
                                       reinterpret_cast<unsigned char*>(plain.data()), length) == 0)
        out.swap(plain);
    // After the swap plain holds the random bytes, and it is wiped whichever bytes it holds.
    SecureWipeText(plain);
    return out;
}

// ---- signatures ----

std::optional<std::string> SignDetached(const CX509Certificate& signer, const CPrivateKey& key,
                                        std::string_view data, SignatureDigest digest) {
    const GnuTlsApi& tls = Loaded();
    gnutls_pkcs7_t p7 = nullptr;
    if (tls.pkcs7_init(&p7) < 0)
        return std::nullopt;
    const gnutls_datum_t d = Datum(data);
    std::optional<std::string> out;
    // SHA-1 only when asked, SHA-256 otherwise; no further chain or signed attributes are passed,
    // and any failure gives nullopt.
    const gnutls_digest_algorithm_t algorithm =
        digest == SignatureDigest::Sha1 ? GNUTLS_DIG_SHA1 : GNUTLS_DIG_SHA256;
    if (tls.pkcs7_sign(p7, Crt(signer), static_cast<gnutls_privkey_t>(key.Handle()), &d, nullptr,
                       nullptr, algorithm, 0) == 0) {
        gnutls_datum_t der{nullptr, 0};
        if (tls.pkcs7_export2(p7, GNUTLS_X509_FMT_DER, &der) == 0)
            out = Take(der);
    }
    tls.pkcs7_deinit(p7);
    return out;
}

bool VerifyDetached(const CX509Certificate& signer, std::string_view data,
                    std::string_view signature, bool allowLegacy) {
    // Empty signatures and those larger than 64 KiB are refused unread.
    if (signature.empty() || signature.size() > kMaxSignatureBytes)
        return false;
    const GnuTlsApi& tls = Loaded();
    gnutls_pkcs7_t p7 = nullptr;
    if (tls.pkcs7_init(&p7) < 0)
        return false;
    bool ok = false;
    const gnutls_datum_t sig = Datum(signature);
    if (tls.pkcs7_import(p7, &sig, GNUTLS_X509_FMT_DER) == 0 &&
        tls.pkcs7_get_signature_count(p7) >= 1) {
        const gnutls_datum_t d = Datum(data);
        // SHA-1 is always allowed; allowLegacy also lets broken algorithms and MD2 and MD5
        // signatures pass.
        unsigned flags = GNUTLS_VERIFY_ALLOW_SIGN_WITH_SHA1;
        if (allowLegacy)
            flags |= GNUTLS_VERIFY_ALLOW_BROKEN | GNUTLS_VERIFY_ALLOW_SIGN_RSA_MD2 |
                     GNUTLS_VERIFY_ALLOW_SIGN_RSA_MD5;
        // Only the first signature (index 0) is checked, against the signer's certificate and the
        // detached data.
        ok = tls.pkcs7_verify_direct(p7, Crt(signer), 0, &d, flags) == 0;
    }
    tls.pkcs7_deinit(p7);
    return ok;
}

// ---- enveloped data primitives ----

std::optional<std::string> EncryptKeyBlock(const CX509Certificate& recipient,
                                           std::string_view block) {
    const GnuTlsApi& tls = Loaded();
    gnutls_pubkey_t pub = nullptr;
    if (tls.pubkey_init(&pub) < 0)
        return std::nullopt;
    std::optional<std::string> out;
    gnutls_datum_t sealed{nullptr, 0};
    const gnutls_datum_t plain = Datum(block);
    // Only an RSA recipient key is used; any other algorithm gives nullopt without encrypting.
    if (tls.pubkey_import_x509(pub, Crt(recipient), 0) == 0 &&
        tls.pubkey_get_pk_algorithm(pub, nullptr) == GNUTLS_PK_RSA &&
        tls.pubkey_encrypt_data(pub, 0, &plain, &sealed) == 0)
        out = Take(sealed);
    tls.pubkey_deinit(pub);
    return out;
}

namespace {

gnutls_cipher_algorithm_t Algorithm(ContentCipher cipher) {
    switch (cipher) {
    case ContentCipher::Aes128Cbc:
        return GNUTLS_CIPHER_AES_128_CBC;
    case ContentCipher::Aes192Cbc:
        return GNUTLS_CIPHER_AES_192_CBC;
    case ContentCipher::Aes256Cbc:
        return GNUTLS_CIPHER_AES_256_CBC;
    case ContentCipher::DesEde3Cbc:
        return GNUTLS_CIPHER_3DES_CBC;
    case ContentCipher::Rc4:
        return GNUTLS_CIPHER_ARCFOUR_128;
    }
    // A value outside the cases maps to GNUTLS_CIPHER_UNKNOWN, which cipher_init refuses.
    return GNUTLS_CIPHER_UNKNOWN;
}

} // namespace

// The lengths are the algorithms' own: reading the parameters of enveloped data needs no library.
std::size_t ContentKeyLength(ContentCipher cipher) {
    switch (cipher) {
    case ContentCipher::Aes128Cbc:
    case ContentCipher::Rc4:
        return 16;
    case ContentCipher::Aes192Cbc:
    case ContentCipher::DesEde3Cbc:
        return 24;
    case ContentCipher::Aes256Cbc:
        return 32;
    }
    return 0;
}

std::size_t ContentIvLength(ContentCipher cipher) {
    switch (cipher) {
    case ContentCipher::Aes128Cbc:
    case ContentCipher::Aes192Cbc:
    case ContentCipher::Aes256Cbc:
        return 16;
    case ContentCipher::DesEde3Cbc:
        // Triple DES works on 8-byte blocks, so its IV is 8 bytes; RC4 is a stream cipher and
        // takes none.
        return 8;
    case ContentCipher::Rc4:
        return 0;
    }
    return 0;
}

std::optional<std::string> RunContentCipher(ContentCipher cipher, bool encrypt,
                                            std::string_view key, std::string_view iv,
                                            std::string_view data) {
    const gnutls_cipher_algorithm_t algorithm = Algorithm(cipher);
    // Sizes are checked before the library is loaded. Example: AES-192-CBC needs a 24-byte key and
    // a 16-byte IV.
    if (key.size() != ContentKeyLength(cipher) || iv.size() != ContentIvLength(cipher))
        return std::nullopt;
    const GnuTlsApi* const api = GnuTls();
    if (api == nullptr)
        return std::nullopt;
    const GnuTlsApi& tls = *api;
    const unsigned block = tls.cipher_get_block_size(algorithm);
    // Block ciphers take whole blocks only, with no padding added or removed here: 40 bytes of AES
    // data are refused, 48 accepted; a block size of 1 or less lets any length through.
    if (block > 1 && data.size() % block != 0)
        return std::nullopt;
    gnutls_cipher_hd_t handle = nullptr;
    const gnutls_datum_t k = Datum(key);
    const gnutls_datum_t v = Datum(iv);
    // With an empty IV, as for RC4, no IV is passed.
    if (tls.cipher_init(&handle, algorithm, &k, iv.empty() ? nullptr : &v) < 0)
        return std::nullopt;
    std::string out(data.size(), '\0');
    const int rc =
        encrypt ? tls.cipher_encrypt2(handle, data.data(), data.size(), out.data(), out.size())
                : tls.cipher_decrypt2(handle, data.data(), data.size(), out.data(), out.size());
    tls.cipher_deinit(handle);
    // A failed run wipes the partial output before giving nullopt.
    if (rc < 0) {
        SecureWipeText(out);
        return std::nullopt;
    }
    return out;
}

// Key-grade random bytes; an empty text for zero bytes, without the library, or when the generator
// fails, so callers compare the size with what they asked for.
std::string RandomBytes(std::size_t count) {
    if (count == 0)
        return {};
    const GnuTlsApi* const tls = GnuTls();
    std::string out(count, '\0');
    if (tls == nullptr || tls->rnd(GNUTLS_RND_KEY, out.data(), count) < 0)
        return {};
    return out;
}

} // namespace krel::pki
