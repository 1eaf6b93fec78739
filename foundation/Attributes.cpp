#include "foundation/Attributes.h"

#include "foundation/Utilities.h"
#include "platform/SecurityContext.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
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

std::string CAttributes::Lower(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int CAttributes::Set(const char* name, e_types type, const char* text) {
    if (name == nullptr)
        return 0;
    const std::string key = Lower(name);
    const auto known = m_types.find(key);
    if (known != m_types.end()) {
        // A name keeps its type; only a string may be written over another type.
        if (known->second != type && type != String)
            return 0;
    } else {
        m_types.emplace(key, type);
    }
    if (text == nullptr)
        return 1;
    std::string value = text;
    const auto hook = m_hooks.find(key);
    if (hook != m_hooks.end() && hook->second) {
        const bool existed = m_values.count(key) != 0;
        e_types hookType = type;
        if (hook->second(m_context, key, &hookType, value, existed, HookWrite) == 0)
            return 0;
    }
    m_values[key] = std::move(value);
    return 1;
}

bool CAttributes::Get(const char* name, e_types& type, std::string& text,
                      const char* defaultText) const {
    text = defaultText != nullptr ? defaultText : "";
    type = Absent;
    if (name == nullptr)
        return false;
    const std::string key = Lower(name);
    bool found = false;
    const auto value = m_values.find(key);
    if (value != m_values.end()) {
        text = value->second;
        const auto t = m_types.find(key);
        type = t != m_types.end() ? t->second : Absent;
        found = true;
    }
    const auto hook = m_hooks.find(key);
    if (hook != m_hooks.end() && hook->second) {
        if (hook->second(m_context, key, &type, text, found, HookRead) != 0)
            return true;
    }
    return found;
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
    if (hook)
        m_hooks[Lower(name)] = std::move(hook);
    else
        m_hooks.erase(Lower(name));
}

void CAttributes::ForEach(
    const std::function<void(const std::string&, e_types, const std::string&)>& visit) const {
    for (const auto& [name, text] : m_values) {
        const auto t = m_types.find(name);
        visit(name, t != m_types.end() ? t->second : Absent, text);
    }
}

void CAttributes::Clear() {
    m_values.clear();
    m_types.clear();
}

void CAttributes::Wipe(const char* name) {
    if (name == nullptr)
        return;
    const std::string key = Lower(name);
    const auto found = m_values.find(key);
    if (found != m_values.end()) {
        SecureWipeText(found->second);
        m_values.erase(found);
    }
    m_types.erase(key);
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
