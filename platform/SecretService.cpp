#include "platform/SecretService.h"

#include <cstdlib>
#include <libsecret/secret.h>
#include <sys/stat.h>

namespace krel {
namespace {

// A schema of text attributes with these names, and a table of their values.
struct Query {
    SecretSchema* schema = nullptr;
    GHashTable* values = nullptr;

    Query(const std::string& name, const SecretAttributes& attributes) {
        GHashTable* types = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
        values = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        for (const auto& [key, value] : attributes) {
            g_hash_table_replace(types, g_strdup(key.c_str()),
                                 GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
            g_hash_table_replace(values, g_strdup(key.c_str()), g_strdup(value.c_str()));
        }
        schema = secret_schema_newv(name.c_str(), SECRET_SCHEMA_NONE, types);
        g_hash_table_unref(types);
    }
    ~Query() {
        secret_schema_unref(schema);
        g_hash_table_unref(values);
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
        g_error_free(failure);
    secret_service_disconnect();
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
    if (!SecretServiceReachable()) {
        if (error != nullptr)
            *error = "no D-Bus session bus";
        return SecretLookup::Unavailable;
    }
    const Query query(schema, attributes);
    GError* failure = nullptr;
    gchar* found = secret_password_lookupv_sync(query.schema, query.values, nullptr, &failure);
    if (failure != nullptr) {
        if (found != nullptr)
            secret_password_free(found);
        TakeError(failure, error, "the Secret Service failed");
        return SecretLookup::Unavailable;
    }
    if (found == nullptr)
        return SecretLookup::Missing;
    secret.assign(found);
    secret_password_free(found); // wipes it
    return SecretLookup::Found;
}

bool StoreSecret(const std::string& schema, const SecretAttributes& attributes,
                 const std::string& label, const std::string& secret, std::string* error) {
    if (!SecretServiceReachable()) {
        if (error != nullptr)
            *error = "no D-Bus session bus";
        return false;
    }
    const Query query(schema, attributes);
    GError* failure = nullptr;
    const gboolean stored =
        secret_password_storev_sync(query.schema, query.values, SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), secret.c_str(), nullptr, &failure);
    if (!stored || failure != nullptr) {
        TakeError(failure, error, "the Secret Service did not store the secret");
        return false;
    }
    return true;
}

bool ClearSecret(const std::string& schema, const SecretAttributes& attributes,
                 std::string* error) {
    if (!SecretServiceReachable()) {
        if (error != nullptr)
            *error = "no D-Bus session bus";
        return false;
    }
    const Query query(schema, attributes);
    GError* failure = nullptr;
    (void)secret_password_clearv_sync(query.schema, query.values, nullptr, &failure);
    if (failure != nullptr) {
        TakeError(failure, error, "the Secret Service did not remove the secret");
        return false;
    }
    return true;
}

} // namespace krel
