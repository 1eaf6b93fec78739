#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// The system's registry: a tree of keys holding typed values, kept in SQLite databases that
// several processes of the same user share.
//
// - HKEY_CURRENT_USER is the user's own database (UserDatabasePath()), read and written.
// - HKEY_LOCAL_MACHINE is the administrator's policy database (PolicyDatabasePath()), opened
//   read-only; a missing database reads as an empty tree. Only PolicyEditor writes it.
//
// Key paths are relative to a root and use "\" between names; empty names (a leading, trailing
// or doubled "\") are skipped, so "A\B\" and "A\B" are one key. Key and value names compare
// without regard to (ASCII) case and keep the case they were created with. A value keeps its
// type and its exact bytes. Keys and values enumerate in the order of their creation; changing
// a value keeps its place.
enum class HKey : int { CurrentUser = 0, LocalMachine = 1 };
inline constexpr HKey HKEY_CURRENT_USER = HKey::CurrentUser;
inline constexpr HKey HKEY_LOCAL_MACHINE = HKey::LocalMachine;

// Value types as stored. Any other 32-bit type number is kept as it is.
enum RegistryType : uint32_t { REG_NONE = 0, REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4 };

struct RegistryValue {
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;

    bool operator==(const RegistryValue&) const = default;
};

// The stored form of a 32-bit number: four bytes, least significant first.
inline std::vector<uint8_t> DwordBytes(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}
// The number held in the first four stored bytes; the caller checks that there are four.
inline int32_t DwordFromBytes(const std::vector<uint8_t>& d) {
    return static_cast<int32_t>(static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                                static_cast<uint32_t>(d[2]) << 16 |
                                static_cast<uint32_t>(d[3]) << 24);
}

// A REG_DWORD value of the number.
inline RegistryValue DwordValue(int32_t value) {
    return {REG_DWORD, DwordBytes(static_cast<uint32_t>(value))};
}
// A REG_SZ value: the text and its terminating NUL.
inline RegistryValue StringValue(std::string_view text) {
    RegistryValue value{REG_SZ, {text.begin(), text.end()}};
    value.data.push_back(0);
    return value;
}

struct RegistryNamedValue {
    std::string name;
    RegistryValue value;
};

// A value as the database holds it while it is being read: the name and the data are valid only
// during the call that hands them on.
struct RegistryValueView {
    std::string_view name;
    uint32_t type = REG_NONE;
    std::string_view data;
};

enum class RegStatus {
    Ok,
    NotFound,     // key or value missing
    AccessDenied, // a write to the read-only policy hive, or deleting a root
    NotEmpty,     // a key that still has subkeys
    InvalidName,  // a key name longer than 255 bytes
    Failed        // the database failed; LastError() says why
};

namespace reg {

// Longest key name (one path element) that is accepted.
inline constexpr size_t kMaxKeyNameLength = 255;

// The form under which two key paths name the same key: names in ASCII lower case joined by
// single "\", empty names dropped.
[[nodiscard]] std::string CanonicalKeyPath(std::string_view path);

[[nodiscard]] bool KeyExists(HKey root, std::string_view path);
// Creates the key and its missing parents.
[[nodiscard]] RegStatus CreateKey(HKey root, std::string_view path);

// Writes one value; the key is created when missing.
[[nodiscard]] RegStatus SetValue(HKey root, std::string_view path, std::string_view name,
                                 uint32_t type, std::span<const uint8_t> data);
// Writes several values of one key in a single transaction: all of them or none.
[[nodiscard]] RegStatus SetValues(HKey root, std::string_view path,
                                  std::span<const RegistryNamedValue> values);

// One change of a batch (ApplyEdits).
struct RegistryEdit {
    enum class Kind { SetValue, DeleteValue, DeleteTree };
    Kind kind = Kind::SetValue;
    std::string path;
    std::string name;    // the value (SetValue, DeleteValue)
    RegistryValue value; // SetValue
};
// Applies the edits in their order in one transaction: all of them or none, also when the
// process dies halfway. Deleting a value or key that does not exist is not an error.
[[nodiscard]] RegStatus ApplyEdits(HKey root, std::span<const RegistryEdit> edits);

[[nodiscard]] std::optional<RegistryValue> QueryValue(HKey root, std::string_view path,
                                                      std::string_view name);
// The same, telling a missing value (Ok, value empty) from a failed read (NotFound for a policy
// hive that does not exist, Failed when the database failed).
[[nodiscard]] RegStatus ReadValue(HKey root, std::string_view path, std::string_view name,
                                  std::optional<RegistryValue>& value);
[[nodiscard]] bool ValueExists(HKey root, std::string_view path, std::string_view name);

RegStatus DeleteValue(HKey root, std::string_view path, std::string_view name);
// Deletes a key with its values. A key with subkeys is refused (NotEmpty).
RegStatus DeleteKey(HKey root, std::string_view path);
// Deletes a key with everything below it, in one transaction.
RegStatus DeleteTree(HKey root, std::string_view path);

// Name of the index-th value or subkey in enumeration order; nullopt at the end or when the key
// does not exist.
[[nodiscard]] std::optional<std::string> EnumValueName(HKey root, std::string_view path,
                                                       uint32_t index);
[[nodiscard]] std::optional<std::string> EnumSubKeyName(HKey root, std::string_view path,
                                                        uint32_t index);
[[nodiscard]] std::vector<std::string> ValueNames(HKey root, std::string_view path);
// Every value of a key with its name, in enumeration order, read at once; empty when the key
// does not exist or cannot be read.
[[nodiscard]] std::vector<RegistryNamedValue> AllValues(HKey root, std::string_view path);
// The same values handed to `each` one by one as they are read, in one reading of the
// database, without copying them; `each` must not use the registry. NotFound when the key does
// not exist; Failed when the database cannot be read, possibly after some values were handed on.
[[nodiscard]] RegStatus ForEachValue(HKey root, std::string_view path,
                                     const std::function<void(const RegistryValueView&)>& each);
[[nodiscard]] std::vector<std::string> SubKeyNames(HKey root, std::string_view path);

// Text of the last failure on this thread (empty when none).
[[nodiscard]] std::string LastError();

// How long the look at the user's database before it is used waits for another program that
// keeps it locked.
inline constexpr int kHeldStoreWaitSeconds = 2;

// Whether the user's database (HKEY_CURRENT_USER) can be used, checked before anything relies
// on it: it is read through (a damaged database, a folder or a link in its place, another
// program's database, a folder that others could change is Unreadable, and left exactly as it
// is), then opened for writing (made when missing) and written once without changing anything
// (no room or no permission: Unwritable; another program keeps it locked for longer than
// kHeldStoreWaitSeconds: Busy).
struct HiveCheck {
    enum class Verdict { Usable, Unreadable, Unwritable, Busy };
    Verdict verdict = Verdict::Usable;
    // Why not, as the system or SQLite says it; for Busy, the program that holds the lock
    // ("NAME, process ID") when the system shows it, else empty.
    std::string reason;
};
[[nodiscard]] HiveCheck CheckUserHive();

// Folds the user's database's write-ahead log into the database and empties it, unless another
// connection is reading at that moment (it never waits); the emptied log is then begun again
// with one frame that changes nothing. Done when the program ends: the next start then has no
// more than that frame to read back before its first read, and its first write adds to a log
// whose header is on the disk already instead of waiting for the disk to take a new one.
void FoldUserLog();

// Closes the cached database connections (they are opened again on the next use).
void CloseAll();

// Writes the administrator's policy database: for administration tools and tests. The
// database is kept in rollback-journal mode, so that the program can read it without write
// access to its folder.
class PolicyEditor {
public:
    explicit PolicyEditor(std::string databasePath);
    PolicyEditor();

    [[nodiscard]] RegStatus SetValue(std::string_view path, std::string_view name, uint32_t type,
                                     std::span<const uint8_t> data);
    RegStatus DeleteValue(std::string_view path, std::string_view name);
    RegStatus DeleteTree(std::string_view path);

private:
    std::string m_path;
};

} // namespace reg
} // namespace krel
