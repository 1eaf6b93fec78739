/*
 * Imports a password-protected PKCS #12 file. It reads the file under a size cap, decodes it and
 * wipes the raw bytes, then writes the certificate with its key into the configured private store.
 * Non-self-issued certificates that came with it go into the "CA" store. Each outcome returns a
 * result code and a message for the user; self-issued certificates are counted but never stored.
 */
#include "pkikeyring/Pkcs12Import.h"

#include "pkikeyring/CertSettings.h"
#include "pkikeyring/CertificateHelpers.h"
#include "pkikeyring/PKIStore.h"
#include "platform/Files.h"
#include "platform/SecureWipe.h"

namespace krel::pki {
namespace {

Pkcs12ImportReport Report(Pkcs12Import result, std::string message) {
    return {result, std::move(message)};
}

// "Name <address>" of a certificate, or its name alone.
std::string Shown(const CX509Certificate& certificate) {
    const std::string email = GetEmail(certificate);
    const std::string name = certificate.DisplayName();
    return email.empty() ? name : name + " <" + email + ">";
}

} // namespace

Pkcs12ImportReport ImportPkcs12File(const std::string& path, const std::string& password) {
    std::string bytes;
    if (ReadFileCapped(path, kMaxPkcs12Bytes, bytes) != FileStatus::Ok)
        return Report(Pkcs12Import::Unreadable,
                      "The file " + path + " cannot be read (or is larger than 1 MiB).");
    Pkcs12Error error = Pkcs12Error::None;
    std::optional<Pkcs12Content> content = ReadPkcs12(bytes, password, error);
    // The raw file bytes may hold the key, so they are wiped right after decoding.
    SecureWipeText(bytes);
    switch (error) {
    case Pkcs12Error::None:
        break;
    case Pkcs12Error::Malformed:
        return Report(Pkcs12Import::Unreadable, "The file " + path + " is not a PKCS #12 file.");
    case Pkcs12Error::WrongPassword:
        return Report(Pkcs12Import::WrongPassword,
                      "The password does not open the PKCS #12 file " + path + ".");
    case Pkcs12Error::NoKey:
        return Report(Pkcs12Import::NoKey,
                      "The PKCS #12 file " + path + " holds no private key with its certificate.");
    case Pkcs12Error::Unsupported:
        return Report(Pkcs12Import::Unsupported,
                      "The PKCS #12 file " + path +
                          " is protected in a way that cannot be opened here.");
    }
    // No error but no content is treated like a file without a key.
    if (!content)
        return Report(Pkcs12Import::NoKey,
                      "The PKCS #12 file " + path + " holds no private key with its certificate.");

    const StoreNames names = ReadStoreNames();
    const auto own = CPKIStore::Create();
    if (!own->OpenSystem(names.privateStore) || !own->Load())
        return Report(Pkcs12Import::StoreFailed,
                      "The store \"" + names.privateStore + "\" cannot be opened.");
    // Looked up before adding, so the message can tell a fresh import from a key already held.
    // added cannot tell this: a certificate present without its key gets the key, and added stays
    // false.
    const CertRef before = own->Find(*content->certificate);
    const bool hadKey = before && before->hasPrivateKey;
    bool added = false;
    if (!own->AddCertificateWithKey(content->certificate, content->privateKeyPkcs8, false, &added))
        return Report(Pkcs12Import::StoreFailed,
                      "The certificate could not be written to the store \"" + names.privateStore +
                          "\".");
    std::string thumbprint = ThumbprintGroups(*content->certificate);
    // A trailing blank from ThumbprintGroups is dropped before the thumbprint goes into the
    // message.
    if (!thumbprint.empty() && thumbprint.back() == ' ')
        thumbprint.pop_back();
    std::string message = (hadKey ? "Already in the store \"" : "Imported into the store \"") +
                          names.privateStore + "\": " + Shown(*content->certificate) +
                          " (thumbprint " + thumbprint + ")";

    // The issuers that came with it help to build its chain; a root is left out.
    int authorities = 0;
    int roots = 0;
    std::shared_ptr<CPKIStore> intermediates;
    for (const CertificatePtr& other : content->others) {
        // A self-issued certificate counts as a root: it is not written anywhere, only mentioned
        // in the message.
        if (other->IsSelfIssued()) {
            ++roots;
            continue;
        }
        // The CA store is opened only when there is a certificate to put there. If it cannot be
        // opened, the remaining certificates are skipped and no error is reported.
        if (!intermediates) {
            intermediates = CPKIStore::Create();
            if (!intermediates->OpenSystem("CA") || !intermediates->Load())
                break;
        }
        bool put = false;
        // Only certificates that this call wrote are counted, not ones already in "CA".
        if (intermediates->AddCertificate(other, false, &put) && put)
            ++authorities;
    }
    if (authorities > 0)
        message += "\n" + std::to_string(authorities) +
                   " certificate(s) of its authorities added to the store \"CA\".";
    if (roots > 0)
        message += "\n" + std::to_string(roots) +
                   " root certificate(s) in the file were not made trusted: add a root you "
                   "trust to the store \"Root\" yourself.";
    // AlreadyThere only when the private store held the certificate with a key before this call.
    return Report(hadKey ? Pkcs12Import::AlreadyThere : Pkcs12Import::Imported, message);
}

} // namespace krel::pki
