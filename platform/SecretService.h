#pragma once

// Secrets kept in the user's Secret Service (the desktop's login keyring, over the D-Bus
// session bus) through libsecret: the only place that includes its headers. A secret is a text
// stored under a schema name and a set of text attributes, in the default collection (the login
// keyring), so that it opens with the user's log-in.
//
// A service is asked only when a session bus is there (DBUS_SESSION_BUS_ADDRESS, or the bus
// socket in XDG_RUNTIME_DIR): nothing here ever starts a bus. A service that the bus starts on
// demand (D-Bus activation) counts as running. Calls wait for the service's answer (the bus's
// own time-out bounds them); a locked keyring may ask the user to unlock it.
//
// Threading: any thread; calls are independent of each other.

#include <string>
#include <utility>
#include <vector>

namespace krel {

using SecretAttributes = std::vector<std::pair<std::string, std::string>>;

enum class SecretLookup {
    Found,       // the secret was read
    Missing,     // the service answered: no such secret
    Unavailable, // no session bus, no service, or the service failed (see the error text)
};

// True when a session bus can be reached without starting one.
[[nodiscard]] bool SecretServiceReachable();

// Reads the secret stored under the schema and exactly these attributes.
[[nodiscard]] SecretLookup LookupSecret(const std::string& schema,
                                        const SecretAttributes& attributes, std::string& secret,
                                        std::string* error = nullptr);
// Stores (or replaces) the secret under the schema and attributes, with a label the user sees
// in the keyring's manager. False with the error text when it could not be stored.
[[nodiscard]] bool StoreSecret(const std::string& schema, const SecretAttributes& attributes,
                               const std::string& label, const std::string& secret,
                               std::string* error = nullptr);
// Removes the secrets stored under the schema and attributes; true when none is left.
[[nodiscard]] bool ClearSecret(const std::string& schema, const SecretAttributes& attributes,
                               std::string* error = nullptr);

} // namespace krel
