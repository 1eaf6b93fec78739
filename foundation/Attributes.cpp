/*
 * Stores each name's value as text with a type tag in a vector of slots, with each slot's name
 * hash in a parallel vector, so a lookup compares full names only when the hashes match. Every
 * setter converts its number to text and goes through SetText, which finds or adds the slot,
 * checks the type with AcceptType and lets a write hook veto or rewrite the value. Every getter
 * goes through Get, where a read hook may supply the value, and the typed getters parse the text
 * back. Hooks live in their own vector, and a slot holds its hook's index.
 */
#include "foundation/Attributes.h"

#include "foundation/Utilities.h"
#include "platform/AsciiCase.h"
#include "platform/SecureWipe.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <unordered_set>

namespace krel {
namespace {

// The stored forms of the number types: decimal for UInt and ULong, 16 lower-case hexadecimal
// digits for Int64 and Time.
std::string DecimalText(uint32_t value) {
    // Sixteen bytes hold the ten digits of the largest uint32_t.
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string HexText(uint64_t value) {
    std::string text(16, '0');
    // Fills from the last digit back, four bits per digit, so every value has exactly 16 digits:
    // 0x1f gives fifteen zeros, then "1f".
    for (size_t i = text.size(); i-- > 0; value >>= 4)
        text[i] = "0123456789abcdef"[value & 15];
    return text;
}

// FNV-1a over the lower-cased bytes: a name in any spelling has its stored name's hash.
uint32_t NameHash(std::string_view name) {
    // These are FNV-1a's 32-bit offset basis and prime; "Key" and "KEY" hash alike.
    uint32_t hash = 2166136261u;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(AsciiLower(c));
        hash *= 16777619u;
    }
    return hash;
}

// 1 and the converted text when the attribute exists with exactly the wanted type; otherwise 0
// and the default.
template <class T>
int GetTyped(const CAttributes& attributes, const char* name, CAttributes::e_types wanted, T& out,
             T defaultValue, T (*parse)(std::string_view)) {
    CAttributes::e_types type;
    std::string text;
    // The type must match exactly: a number stored as String gives 0 and the default, even when
    // its text is numeric.
    if (attributes.Get(name, type, text) && type == wanted) {
        out = parse(text);
        return 1;
    }
    out = defaultValue;
    return 0;
}

} // namespace

size_t CAttributes::Find(std::string_view name) const {
    return Find(name, NameHash(name));
}

size_t CAttributes::Find(std::string_view name, uint32_t hash) const {
    // A linear scan; two names with the same hash are told apart by the name comparison.
    for (size_t i = 0; i < m_hashes.size(); ++i)
        if (m_hashes[i] == hash && NamesEqual(m_slots[i].Name(), name))
            return i;
    return kAbsent;
}

size_t CAttributes::Insert(std::string_view name) {
    // The hash is the lower-cased name's too.
    const uint32_t hash = NameHash(name);
    if (const size_t found = Find(name, hash); found != kAbsent)
        return found;
    // The slot and its hash are appended together, so a slot's index is also its hash's index.
    m_slots.emplace_back().ownName = std::make_shared<const std::string>(AsciiLowered(name));
    m_hashes.push_back(hash);
    return m_slots.size() - 1;
}

int CAttributes::CallHook(size_t slot, e_types* type, std::string& value, bool existed,
                          HookDirection direction) const {
    const Hook hook = m_hooks[m_slots[slot].hook];
    const std::string name(m_slots[slot].Name());
    return hook(m_context, name, type, value, existed, direction);
}

bool CAttributes::AcceptType(size_t slot, e_types type) {
    Slot& s = m_slots[slot];
    // The first type given to a name fixes it; for example, a name first set as UInt rejects a
    // later Int64 write but accepts a String.
    if (!s.typed) {
        s.typed = true;
        s.type = type;
        return true;
    }
    // A name keeps its type; only a string may be written over another type.
    return s.type == type || type == String;
}

int CAttributes::Set(const char* name, e_types type, const char* text) {
    if (name == nullptr)
        return 0;
    if (text != nullptr)
        return SetText(name, type, text);
    // A null text registers the name and its type only: no value is set and no hook is called.
    return AcceptType(Insert(name), type) ? 1 : 0;
}

int CAttributes::SetText(std::string_view name, e_types type, std::string text) {
    const size_t i = Insert(name);
    if (!AcceptType(i, type))
        return 0;
    if (m_slots[i].hook != kNoHook) {
        e_types hookType = type;
        // The hook works on a copy of the type, so only its changes to the text are stored; a zero
        // result leaves the slot's old value.
        if (CallHook(i, &hookType, text, m_slots[i].hasValue, HookWrite) == 0)
            return 0;
    }
    // Taken only after the hook has run, because the hook may add names and so move the slots.
    Slot& slot = m_slots[i];
    slot.value = std::move(text);
    slot.hasValue = true;
    return 1;
}

bool CAttributes::Get(const char* name, e_types& type, std::string& text,
                      const char* defaultText) const {
    // Set before any early return, so every false result leaves the default text and Absent.
    text = defaultText != nullptr ? defaultText : "";
    type = Absent;
    if (name == nullptr)
        return false;
    const size_t i = Find(name);
    if (i == kAbsent)
        return false;
    // A slot that has a type but no value (from Set with a null text, Clear or Wipe) reads as
    // absent.
    const auto stored = [&] {
        const Slot& slot = m_slots[i];
        if (slot.hasValue) {
            text = slot.value;
            type = slot.typed ? slot.type : Absent;
        }
        return slot.hasValue;
    };
    const bool existed = stored();
    if (m_slots[i].hook == kNoHook)
        return existed;
    if (CallHook(i, &type, text, existed, HookRead) != 0)
        return true;
    // The hook may have set the value itself (a value worked out on its first read).
    return stored();
}

bool CAttributes::Has(const char* name) const {
    e_types type;
    std::string text;
    return Get(name, type, text);
}

bool CAttributes::HasText(const char* name) const {
    const size_t i = name != nullptr ? Find(name) : kAbsent;
    if (i == kAbsent)
        return false;
    // Without a hook, the stored text is checked in place rather than copied.
    if (m_slots[i].hook == kNoHook)
        return m_slots[i].hasValue && !m_slots[i].value.empty();
    // A hook decides what a read gives.
    e_types type;
    std::string text;
    Get(name, type, text);
    return !text.empty();
}

int CAttributes::SetUInt(const char* name, uint32_t value) {
    return name != nullptr ? SetText(name, UInt, DecimalText(value)) : 0;
}

// Stores the same text as SetUInt; only the type tag differs.
int CAttributes::SetULong(const char* name, uint32_t value) {
    return name != nullptr ? SetText(name, ULong, DecimalText(value)) : 0;
}

int CAttributes::SetString(const char* name, const char* text) {
    // A null text becomes empty, so a value is recorded rather than only the type.
    return Set(name, String, text != nullptr ? text : "");
}

int CAttributes::SetInt64(const char* name, uint64_t value) {
    return name != nullptr ? SetText(name, Int64, HexText(value)) : 0;
}

int CAttributes::SetTime(const char* name, uint64_t value) {
    return name != nullptr ? SetText(name, Time, HexText(value)) : 0;
}

int CAttributes::GetUInt(const char* name, uint32_t& out, uint32_t defaultValue) const {
    return GetTyped(*this, name, UInt, out, defaultValue, ParseDecimalU32);
}

int CAttributes::GetULong(const char* name, uint32_t& out, uint32_t defaultValue) const {
    return GetTyped(*this, name, ULong, out, defaultValue, ParseDecimalU32);
}

int CAttributes::GetInt64(const char* name, uint64_t& out, uint64_t defaultValue) const {
    return GetTyped(*this, name, Int64, out, defaultValue, ParseHexU64);
}

int CAttributes::GetTime(const char* name, uint64_t& out, uint64_t defaultValue) const {
    return GetTyped(*this, name, Time, out, defaultValue, ParseHexU64);
}

int CAttributes::GetString(const char* name, std::string& out, const char* defaultText) const {
    e_types type;
    if (Get(name, type, out, defaultText))
        return type == String ? 1 : 0;
    out = defaultText != nullptr ? defaultText : "";
    return 0;
}

void CAttributes::SetHook(const char* name, Hook hook) {
    if (name == nullptr)
        return;
    if (hook) {
        Slot& slot = m_slots[Insert(name)];
        if (slot.hook == kNoHook) {
            // The place of a hook removed earlier is taken again.
            const auto free =
                std::find_if(m_hooks.begin(), m_hooks.end(), [](const Hook& h) { return !h; });
            // When no entry is free, free is end and the index is the current size: with two hooks
            // in use, the new one gets index 2 and the vector grows to three.
            slot.hook = static_cast<uint16_t>(free - m_hooks.begin());
            if (free == m_hooks.end())
                m_hooks.emplace_back();
        }
        m_hooks[slot.hook] = std::move(hook);
        return;
    }
    if (const size_t i = Find(name); i != kAbsent && m_slots[i].hook != kNoHook) {
        // The entry is emptied, not erased, so the indices held by other slots stay valid.
        m_hooks[m_slots[i].hook] = nullptr;
        m_slots[i].hook = kNoHook;
    }
}

void CAttributes::ForEach(
    const std::function<void(const std::string&, e_types, const std::string&)>& visit) const {
    // Slots that only hold a type, or were cleared, are skipped.
    for (const Slot& slot : m_slots)
        if (slot.hasValue)
            visit(std::string(slot.Name()), slot.typed ? slot.type : Absent, slot.value);
}

void CAttributes::Clear() {
    // The hooks stay.
    for (Slot& slot : m_slots) {
        // The slots themselves stay, so names keep their indices and their hooks.
        slot.typed = false;
        slot.type = Absent;
        slot.hasValue = false;
        slot.value.clear();
    }
}

void CAttributes::Wipe(const char* name) {
    if (name == nullptr)
        return;
    const size_t i = Find(name);
    if (i == kAbsent)
        return;
    Slot& slot = m_slots[i];
    // The text is overwritten before it is cleared; the slot stays for the name's next use.
    SecureWipeText(slot.value);
    slot.value.clear();
    slot.hasValue = false;
    slot.typed = false;
    slot.type = Absent;
}

void CAttributes::InternNames() {
    // Never destroyed: the names stay valid in every copy for as long as the process runs. The
    // set's nodes do not move, nor do their texts.
    static auto* pool = new std::unordered_set<std::string>();
    static std::mutex lock;
    // Serializes the calls of every map to the one shared pool.
    const std::lock_guard guard(lock);
    for (Slot& slot : m_slots) {
        if (slot.pooledName != nullptr)
            continue;
        slot.pooledName = pool->insert(*slot.ownName).first->c_str();
        // The map's own name is dropped here; copies made before this call keep theirs.
        slot.ownName.reset();
    }
}

uint32_t ParseDecimalU32(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Kept in 64 bits, so the overflow test sees a value above the maximum before it could wrap;
    // "4294967296" gives 4294967295.
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > std::numeric_limits<uint32_t>::max())
            return std::numeric_limits<uint32_t>::max();
    }
    const auto result = static_cast<uint32_t>(value);
    // A minus sign wraps the value: "-1" gives 4294967295 and "-5" gives 4294967291; "12x" gives
    // 12.
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

uint64_t ParseHexU64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // i never passes the size, so the subtraction cannot wrap.
    if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    uint64_t value = 0;
    // At most 16 digits are read and any more are ignored, so "0x1F" gives 31 and a 17-digit text
    // gives the value of its first 16.
    for (int digits = 0; i < text.size() && digits < 16; ++i, ++digits) {
        const int v = HexDigitValue(text[i]);
        if (v < 0)
            break;
        value = (value << 4) | static_cast<uint64_t>(v);
    }
    return value;
}

} // namespace krel
