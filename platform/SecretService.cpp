#include "platform/SecretService.h"

#include "platform/SharedLibrary.h"

#include <cstdlib>
#include <libsecret/secret.h>
#include <memory>
#include <sys/stat.h>

namespace krel {
namespace {

// libsecret's functions and the few of GLib's it needs, found when a secret is first looked up,
// stored or cleared: a program that keeps no secret there never maps libsecret, GLib, GIO and
// what they bring (the headers give only types and constants). GLib's come through libsecret,
// which needs it.
struct SecretApi {
    std::unique_ptr<CSharedLibrary> library;
    decltype(&::g_hash_table_new_full) hash_table_new_full = nullptr;
    decltype(&::g_hash_table_replace) hash_table_replace = nullptr;
    decltype(&::g_hash_table_unref) hash_table_unref = nullptr;
    decltype(&::g_str_hash) str_hash = nullptr;
    decltype(&::g_str_equal) str_equal = nullptr;
    decltype(&::g_strdup) dup = nullptr;
    decltype(&::g_free) release = nullptr;
    decltype(&::g_error_free) error_free = nullptr;
    decltype(&::secret_schema_newv) schema_newv = nullptr;
    decltype(&::secret_schema_unref) schema_unref = nullptr;
    decltype(&::secret_service_disconnect) service_disconnect = nullptr;
    decltype(&::secret_password_lookupv_sync) password_lookupv_sync = nullptr;
    decltype(&::secret_password_storev_sync) password_storev_sync = nullptr;
    decltype(&::secret_password_clearv_sync) password_clearv_sync = nullptr;
    decltype(&::secret_password_free) password_free = nullptr;
};

// The loaded library; null when it cannot be loaded or lacks a function.
const SecretApi* Secret() {
    static const std::unique_ptr<const SecretApi> api =
        CSharedLibrary::LoadFunctionTable<SecretApi>(
            "libsecret-1.so.0", [](SecretApi& secret, const auto& find) {
                find(secret.hash_table_new_full, "g_hash_table_new_full");
                find(secret.hash_table_replace, "g_hash_table_replace");
                find(secret.hash_table_unref, "g_hash_table_unref");
                find(secret.str_hash, "g_str_hash");
                find(secret.str_equal, "g_str_equal");
                find(secret.dup, "g_strdup");
                find(secret.release, "g_free");
                find(secret.error_free, "g_error_free");
                find(secret.schema_newv, "secret_schema_newv");
                find(secret.schema_unref, "secret_schema_unref");
                find(secret.service_disconnect, "secret_service_disconnect");
                find(secret.password_lookupv_sync, "secret_password_lookupv_sync");
                find(secret.password_storev_sync, "secret_password_storev_sync");
                find(secret.password_clearv_sync, "secret_password_clearv_sync");
                find(secret.password_free, "secret_password_free");
            });
    return api.get();
}

// Whether the Secret Service can be asked at all: a session bus and the library to reach it.
bool Unavailable(std::string* error) {
    if (!SecretServiceReachable()) {
        if (error != nullptr)
            *error = "no D-Bus session bus";
        return true;
    }
    if (Secret() == nullptr) {
        if (error != nullptr)
            *error = "libsecret could not be loaded";
        return true;
    }
    return false;
}

// A schema of text attributes with these names, and a table of their values.
struct Query {
    SecretSchema* schema = nullptr;
    GHashTable* values = nullptr;

    // Made only once Secret() loaded the library.
    Query(const std::string& name, const SecretAttributes& attributes) {
        const SecretApi& g = *Secret();
        GHashTable* types = g.hash_table_new_full(g.str_hash, g.str_equal, g.release, nullptr);
        values = g.hash_table_new_full(g.str_hash, g.str_equal, g.release, g.release);
        for (const auto& [key, value] : attributes) {
            // The schema's table keeps each attribute's type as an integer in a pointer, as
            // GLib's tables of numbers do.
            const gpointer type = GINT_TO_POINTER( // NOLINT(performance-no-int-to-ptr)
                SECRET_SCHEMA_ATTRIBUTE_STRING);
            g.hash_table_replace(types, g.dup(key.c_str()), type);
            g.hash_table_replace(values, g.dup(key.c_str()), g.dup(value.c_str()));
        }
        schema = g.schema_newv(name.c_str(), SECRET_SCHEMA_NONE, types);
        g.hash_table_unref(types);
    }
    ~Query() {
        Secret()->schema_unref(schema);
        Secret()->hash_table_unref(values);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
};

// Takes the error's text (when asked for) and frees it. The library's connection to the service
// is dropped: a service or bus that went away and came back is found anew by the next call.
void TakeError(GError* failure, std::string* error, const char* otherwise) {
    if (error != nullptr)
        *error = failure != nullptr && failure->message != nullptr ? failure->message : otherwise;
    if (failure != nullptr)
        Secret()->error_free(failure);
    Secret()->service_disconnect();
}

bool IsSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

bool SecretServiceReachable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/' && IsSocket(std::string(runtime) + "/bus");
}

SecretLookup LookupSecret(const std::string& schema, const SecretAttributes& attributes,
                          std::string& secret, std::string* error) {
    if (Unavailable(error))
        return SecretLookup::Unavailable;
    const Query query(schema, attributes);
    GError* failure = nullptr;
    gchar* found = Secret()->password_lookupv_sync(query.schema, query.values, nullptr, &failure);
    if (failure != nullptr) {
        if (found != nullptr)
            Secret()->password_free(found);
        TakeError(failure, error, "the Secret Service failed");
        return SecretLookup::Unavailable;
    }
    if (found == nullptr)
        return SecretLookup::Missing;
    secret.assign(found);
    Secret()->password_free(found); // wipes it
    return SecretLookup::Found;
}

bool StoreSecret(const std::string& schema, const SecretAttributes& attributes,
                 const std::string& label, const std::string& secret, std::string* error) {
    if (Unavailable(error))
        return false;
    const Query query(schema, attributes);
    GError* failure = nullptr;
    const gboolean stored =
        Secret()->password_storev_sync(query.schema, query.values, SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), secret.c_str(), nullptr, &failure);
    if (!stored || failure != nullptr) {
        TakeError(failure, error, "the Secret Service did not store the secret");
        return false;
    }
    return true;
}

bool ClearSecret(const std::string& schema, const SecretAttributes& attributes,
                 std::string* error) {
    if (Unavailable(error))
        return false;
    const Query query(schema, attributes);
    GError* failure = nullptr;
    (void)Secret()->password_clearv_sync(query.schema, query.values, nullptr, &failure);
    if (failure != nullptr) {
        TakeError(failure, error, "the Secret Service did not remove the secret");
        return false;
    }
    return true;
}

} // namespace krel
