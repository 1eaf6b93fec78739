#include "foundation/Attributes.h"

#include "foundation/Utilities.h"
#include "platform/SecureWipe.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <limits>

namespace krel {
namespace {

// The stored forms of the number types: decimal for UInt and ULong, 16 lower-case hexadecimal
// digits for Int64 and Time.
std::string DecimalText(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%" PRIu32, value);
    return buffer;
}

std::string HexText(uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%016" PRIx64, value);
    return buffer;
}

// 1 and the converted text when the attribute exists with exactly the wanted type; otherwise 0
// and the default.
template <class T>
int GetTyped(const CAttributes& attributes, const char* name, CAttributes::e_types wanted, T& out,
             T defaultValue, T (*parse)(std::string_view)) {
    CAttributes::e_types type;
    std::string text;
    if (attributes.Get(name, type, text) && type == wanted) {
        out = parse(text);
        return 1;
    }
    out = defaultValue;
    return 0;
}

} // namespace

namespace {
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
} // namespace

size_t CAttributes::NameHash::operator()(std::string_view name) const {
    // FNV-1a over the lower-cased bytes.
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(LowerAscii(c));
        hash *= 1099511628211ULL;
    }
    return static_cast<size_t>(hash);
}

bool CAttributes::NameEqual::operator()(std::string_view a, std::string_view b) const {
    return NamesEqual(a, b);
}

const CAttributes::Slots::value_type* CAttributes::Find(const char* name) const {
    const auto it = m_slots.find(std::string_view(name));
    return it != m_slots.end() ? &*it : nullptr;
}

CAttributes::Slots::value_type& CAttributes::Insert(const char* name) {
    auto it = m_slots.find(std::string_view(name));
    if (it == m_slots.end()) {
        std::string key(name);
        for (char& c : key)
            c = LowerAscii(c);
        it = m_slots.emplace(std::move(key), Slot{}).first;
    }
    return *it;
}

void CAttributes::Prune(Slots::iterator slot) {
    if (!slot->second.typed && !slot->second.hasValue && !slot->second.hook)
        m_slots.erase(slot);
}

int CAttributes::Set(const char* name, e_types type, const char* text) {
    if (name == nullptr)
        return 0;
    auto& [key, slot] = Insert(name);
    if (slot.typed) {
        // A name keeps its type; only a string may be written over another type.
        if (slot.type != type && type != String)
            return 0;
    } else {
        slot.typed = true;
        slot.type = type;
    }
    if (text == nullptr)
        return 1;
    std::string value = text;
    if (slot.hook) {
        e_types hookType = type;
        if (slot.hook(m_context, key, &hookType, value, slot.hasValue, HookWrite) == 0)
            return 0;
    }
    slot.value = std::move(value);
    slot.hasValue = true;
    return 1;
}

bool CAttributes::Get(const char* name, e_types& type, std::string& text,
                      const char* defaultText) const {
    text = defaultText != nullptr ? defaultText : "";
    type = Absent;
    if (name == nullptr)
        return false;
    const auto* found = Find(name);
    if (found == nullptr)
        return false;
    const auto& key = found->first;
    const auto& slot = found->second;
    const auto stored = [&] {
        if (slot.hasValue) {
            text = slot.value;
            type = slot.typed ? slot.type : Absent;
        }
        return slot.hasValue;
    };
    const bool existed = stored();
    if (!slot.hook)
        return existed;
    if (slot.hook(m_context, key, &type, text, existed, HookRead) != 0)
        return true;
    // The hook may have set the value itself (a value worked out on its first read).
    return stored();
}

bool CAttributes::Has(const char* name) const {
    e_types type;
    std::string text;
    return Get(name, type, text);
}

int CAttributes::SetUInt(const char* name, uint32_t value) {
    return Set(name, UInt, DecimalText(value).c_str());
}

int CAttributes::SetULong(const char* name, uint32_t value) {
    return Set(name, ULong, DecimalText(value).c_str());
}

int CAttributes::SetString(const char* name, const char* text) {
    return Set(name, String, text != nullptr ? text : "");
}

int CAttributes::SetInt64(const char* name, uint64_t value) {
    return Set(name, Int64, HexText(value).c_str());
}

int CAttributes::SetTime(const char* name, uint64_t value) {
    return Set(name, Time, HexText(value).c_str());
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
        Insert(name).second.hook = std::move(hook);
        return;
    }
    const auto slot = m_slots.find(std::string_view(name));
    if (slot != m_slots.end()) {
        slot->second.hook = nullptr;
        Prune(slot);
    }
}

void CAttributes::ForEach(
    const std::function<void(const std::string&, e_types, const std::string&)>& visit) const {
    for (const auto& [name, slot] : m_slots)
        if (slot.hasValue)
            visit(name, slot.typed ? slot.type : Absent, slot.value);
}

void CAttributes::Clear() {
    // The hooks stay.
    for (auto slot = m_slots.begin(); slot != m_slots.end();) {
        const auto next = std::next(slot);
        slot->second.typed = false;
        slot->second.type = Absent;
        slot->second.hasValue = false;
        slot->second.value.clear();
        Prune(slot);
        slot = next;
    }
}

void CAttributes::Wipe(const char* name) {
    if (name == nullptr)
        return;
    const auto slot = m_slots.find(std::string_view(name));
    if (slot == m_slots.end())
        return;
    SecureWipeText(slot->second.value);
    slot->second.value.clear();
    slot->second.hasValue = false;
    slot->second.typed = false;
    slot->second.type = Absent;
    Prune(slot);
}

uint32_t ParseDecimalU32(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > std::numeric_limits<uint32_t>::max())
            return std::numeric_limits<uint32_t>::max();
    }
    const auto result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

uint64_t ParseHexU64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    uint64_t value = 0;
    for (int digits = 0; i < text.size() && digits < 16; ++i, ++digits) {
        const int v = HexDigitValue(text[i]);
        if (v < 0)
            break;
        value = (value << 4) | static_cast<uint64_t>(v);
    }
    return value;
}

} // namespace krel
