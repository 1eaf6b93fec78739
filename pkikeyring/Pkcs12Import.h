#pragma once

// Brings the user's own certificate and private key into the certificate plug-in's private
// store from a PKCS #12 file (".p12", ".pfx"), as the system's certificate import does: the
// certificate with its key into the private store (its configured name, "My" by default), and
// the authorities' certificates that came with it into "CA" as intermediates. A root (a
// self-issued certificate) is never made a trusted anchor by an import: whom to trust is the
// user's own decision ("Root" folder).
//
// The stores are folders of the data folder; a running program's plug-in watches them and
// offers the new key at once.

#include <string>

namespace krel::pki {

enum class Pkcs12Import {
    Imported,      // the certificate and its key are in the private store now
    AlreadyThere,  // the private store held the certificate with its key already
    Unreadable,    // the file cannot be read, or is not a PKCS #12 file
    WrongPassword, // the password does not open it
    NoKey,         // it holds no private key with its certificate
    Unsupported,   // it is protected by a cipher that cannot be opened here
    StoreFailed,   // the private store could not be written
};

struct Pkcs12ImportReport {
    Pkcs12Import result = Pkcs12Import::Unreadable;
    // What happened, for the user: a sentence or a few lines.
    std::string message;
};

// Imports the file with the password (empty: a file without one). Wipes the key bytes it held.
Pkcs12ImportReport ImportPkcs12File(const std::string& path, const std::string& password);

} // namespace krel::pki
