#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace krel {

// A map of named, typed attributes: key properties, command-line options and data exchanged
// with plug-ins. Names compare without regard to case (they are stored lower-cased); every
// value is kept as text together with its type tag, so a map can be stored, copied and shown
// without knowing what it holds.
class CAttributes {
public:
    // Type tags; the numbers are stored with keys and never change.
    enum e_types : uint32_t {
        Absent = 0,
        UInt = 1,   // unsigned 32-bit number, decimal
        ULong = 2,  // unsigned long (32 bits in the stored form), decimal
        Int64 = 3,  // 64-bit identifier, 16 lower-case hexadecimal digits
        String = 4, // the text itself
        Time = 5,   // 64-bit seconds since 1970, 16 lower-case hexadecimal digits
    };

    // Direction passed to a hook.
    enum HookDirection : int { HookRead = 0, HookWrite = 1 };

    // Called with (context, lower-cased name, type, value text, whether the name existed,
    // direction). On a write a zero result vetoes the change; on a read a non-zero result
    // makes the read succeed with whatever the hook left in the type and value, and a zero
    // result reads the value as the hook left it stored.
    using Hook = std::function<int(void* context, const std::string& name, e_types* type,
                                   std::string& value, bool existed, HookDirection direction)>;

    CAttributes() = default;
    virtual ~CAttributes() = default;
    CAttributes(const CAttributes&) = default;
    CAttributes& operator=(const CAttributes&) = default;
    CAttributes(CAttributes&&) = default;
    CAttributes& operator=(CAttributes&&) = default;

    // Records the value of a name. 0 when the name is null, when the name already has another
    // type and the new one is not String, or when a hook vetoes the write. A null text records
    // only the type.
    int Set(const char* name, e_types type, const char* text);
    // The text is first set to the default (empty when null) and the type to Absent. True when
    // the value exists or a hook made the read succeed.
    bool Get(const char* name, e_types& type, std::string& text,
             const char* defaultText = nullptr) const;
    bool Has(const char* name) const;

    int SetUInt(const char* name, uint32_t value);
    int SetULong(const char* name, uint32_t value);
    int SetString(const char* name, const char* text);
    int SetInt64(const char* name, uint64_t value);
    int SetTime(const char* name, uint64_t value);

    // Each gives 1 when the attribute exists with exactly that type; otherwise 0 and the
    // default in the output. GetString writes the text of an attribute of another type but
    // still answers 0.
    int GetUInt(const char* name, uint32_t& out, uint32_t defaultValue = 0) const;
    int GetULong(const char* name, uint32_t& out, uint32_t defaultValue = 0) const;
    int GetInt64(const char* name, uint64_t& out, uint64_t defaultValue = 0) const;
    int GetTime(const char* name, uint64_t& out, uint64_t defaultValue = 0) const;
    int GetString(const char* name, std::string& out, const char* defaultText = nullptr) const;

    // Hook for one name (replaces an earlier one); an empty hook removes it.
    void SetHook(const char* name, Hook hook);
    void SetHookContext(void* context) { m_context = context; }

    // Visits every stored value: lower-cased name, type tag, text.
    void ForEach(
        const std::function<void(const std::string&, e_types, const std::string&)>& visit) const;
    void Clear();
    // Room for this many names without growing (a key registers some thirty).
    void Reserve(size_t names) { m_slots.reserve(names); }
    // Overwrites a secret value (a password) where it is stored, then removes the name.
    void Wipe(const char* name);

private:
    // What a name holds: its type (once registered), its text (once set) and its hook.
    struct Slot {
        bool typed = false;
        e_types type = Absent;
        bool hasValue = false;
        std::string value;
        Hook hook;
    };
    // Names hash and compare without regard to ASCII case, so that a lookup by any spelling
    // finds the lower-cased name without building it.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const;
    };
    struct NameEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    using Slots = std::unordered_map<std::string, Slot, NameHash, NameEqual>;

    const Slots::value_type* Find(const char* name) const;
    Slots::value_type& Insert(const char* name);
    // Drops a slot that holds nothing any more.
    void Prune(Slots::iterator slot);

    Slots m_slots;
    void* m_context = nullptr;
};

// Decimal conversion as the stored forms expect it: leading blanks, an optional sign, then
// digits; stops at the first other character; saturates at the maximum.
uint32_t ParseDecimalU32(std::string_view text);
// Hexadecimal conversion of up to 16 digits (an optional "0x" prefix); stops at the first
// other character.
uint64_t ParseHexU64(std::string_view text);

} // namespace krel
