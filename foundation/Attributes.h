#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    // The same with a text that is taken rather than copied (a key's public key, read from its
    // stored form, is a kilobyte).
    int SetText(std::string_view name, e_types type, std::string text);
    // The text is first set to the default (empty when null) and the type to Absent. True when
    // the value exists or a hook made the read succeed.
    bool Get(const char* name, e_types& type, std::string& text,
             const char* defaultText = nullptr) const;
    bool Has(const char* name) const;
    // Whether Get would give a text that is not empty, without copying it (a key's public key is
    // a kilobyte, and whether a key has a private key is asked all the time).
    bool HasText(const char* name) const;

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
    void Reserve(size_t names) {
        m_slots.reserve(names);
        m_hashes.reserve(names);
    }
    // Overwrites a secret value (a password) where it is stored, then removes the name.
    void Wipe(const char* name);
    // Moves the names of this map into the process's pool of names, which every copy of the map
    // then shares instead of copying them: for a map made once and copied into thousands of
    // objects (the blank key that each of the system's own keys starts from). The pool lives as
    // long as the process.
    void InternNames();

private:
    // What a name holds: its lower-cased name, its type (once registered), its text (once set)
    // and its hook's place in m_hooks.
    struct Slot {
        std::string value;
        // The lower-cased name: in the pool of names (InternNames), or the map's own (shared by
        // its copies, never changed).
        const char* pooledName = nullptr;
        std::shared_ptr<const std::string> ownName;
        e_types type = Absent;
        bool typed = false;
        bool hasValue = false;
        uint16_t hook = kNoHook;

        std::string_view Name() const {
            return pooledName != nullptr ? std::string_view(pooledName) : *ownName;
        }
    };
    static constexpr uint16_t kNoHook = 0xffff;
    static constexpr size_t kAbsent = static_cast<size_t>(-1);

    // The slot of a name in any spelling, or kAbsent.
    size_t Find(std::string_view name) const;
    size_t Find(std::string_view name, uint32_t hash) const;
    size_t Insert(std::string_view name);
    // Gives the slot the type when it has none; false when it has another and the type is not
    // String.
    bool AcceptType(size_t slot, e_types type);
    // Calls the hook of the slot. The name and the hook are the call's own copies: a hook may
    // add names or hooks, which moves the slots.
    int CallHook(size_t slot, e_types* type, std::string& value, bool existed,
                 HookDirection direction) const;

    // A map holds few names (a key has some thirty), so one block searched from the front
    // holds them all, without an allocation per name; the search reads the names' hashes,
    // kept side by side, and compares only a name whose hash matches. A name keeps its slot
    // once added (a slot that holds nothing any more stays for the name's next use), so that a
    // slot's place stays valid while a hook runs.
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_hashes; // of each slot's name
    std::vector<Hook> m_hooks;
    void* m_context = nullptr;
};

// Decimal conversion as the stored forms expect it: leading blanks, an optional sign, then
// digits; stops at the first other character; saturates at the maximum.
uint32_t ParseDecimalU32(std::string_view text);
// Hexadecimal conversion of up to 16 digits (an optional "0x" prefix); stops at the first
// other character.
uint64_t ParseHexU64(std::string_view text);

} // namespace krel
