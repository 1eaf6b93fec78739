/*
 * Keeps per-contact server facts and local names in one map guarded by m_lock. Setters create an
 * entry on first use, and getters read one field through a shared pointer-to-member helper. The
 * constructor seeds custom names from the settings key. Custom names from the keyring lookup take
 * precedence over stored ones.
 */
#include "session/NickConverter.h"

#include "foundation/RegistryKey.h"
#include "session/InbandHeaders.h"

namespace krel {

CNickConverter::CNickConverter(KeyNameLookup keyNames) : m_keyNames(std::move(keyNames)) {
    CRegistryKey key;
    // Without the key the map starts empty, and only keyring names and later setters supply data.
    if (key.Open(true, kContactNamesPath) != 1)
        return;
    std::string name;
    uint32_t type = 0;
    uint32_t index = 0;
    // Every value to the end: a value without a name (the key's default value) is skipped
    // instead of ending the list.
    while (key.EnumValue(name, type, index) == 1) {
        if (name.empty())
            continue;
        const std::string custom = key.GetString(name);
        if (custom.empty())
            continue;
        m_entries[name].customName = custom;
    }
}

std::string CNickConverter::EscapeDisplayName(const std::string& name) {
    std::string out;
    // Edges are trimmed first, then each inner blank, tab, CR or LF becomes "%20": "  Ann\tLee "
    // gives "Ann%20Lee".
    for (char c : inband::Trim(name, " \t\r\n")) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            out += "%20";
        else if (c == '%')
            out += "%25"; // the client decodes the name: a bare "%" would start an escape
        else
            out += c;
    }
    return out;
}

bool CNickConverter::GetCustomName(const std::string& contact, std::string& out) const {
    // The keyring has its own lock; it is consulted outside ours.
    if (m_keyNames) {
        // A key name that escapes to empty falls through to the stored custom name.
        if (const auto keyName = m_keyNames(contact)) {
            out = EscapeDisplayName(*keyName);
            if (!out.empty())
                return true;
        }
    }
    return GetField(contact, &Entry::customName, out, false);
}

bool CNickConverter::GetDisplayName(const std::string& contact, std::string& out) const {
    std::string custom;
    if (!GetCustomName(contact, custom))
        return false;
    std::string prefix;
    // The prefix is read with evenEmpty so an entry's empty prefix counts. With no entry the
    // prefix stays empty and out is just the custom name.
    GetField(contact, &Entry::namePrefix, prefix, true);
    out = prefix + custom;
    return true;
}

bool CNickConverter::GetServerName(const std::string& contact, std::string& out) const {
    return GetField(contact, &Entry::serverName, out, false);
}

bool CNickConverter::GetStatus(const std::string& contact, std::string& out) const {
    return GetField(contact, &Entry::status, out, false);
}

bool CNickConverter::GetClientInfo(const std::string& contact, std::string& out) const {
    return GetField(contact, &Entry::clientInfo, out, false);
}

bool CNickConverter::GetNamePrefix(const std::string& contact, std::string& out) const {
    return GetField(contact, &Entry::namePrefix, out, true);
}

void CNickConverter::SetServerName(const std::string& contact, const std::string& text) {
    SetField(contact, &Entry::serverName, text);
}

void CNickConverter::SetStatus(const std::string& contact, const std::string& text) {
    SetField(contact, &Entry::status, text);
}

void CNickConverter::SetClientInfo(const std::string& contact, const std::string& text) {
    SetField(contact, &Entry::clientInfo, text);
}

void CNickConverter::SetNamePrefix(const std::string& contact, const std::string& text) {
    SetField(contact, &Entry::namePrefix, text);
}

bool CNickConverter::GetField(const std::string& contact, std::string Entry::*field,
                              std::string& out, bool evenEmpty) const {
    std::lock_guard lock(m_lock);
    const auto it = m_entries.find(contact);
    // Out is left untouched whenever false is returned.
    if (it == m_entries.end())
        return false;
    const std::string& value = it->second.*field;
    // An empty field counts as absent unless evenEmpty is set, so setting a field to "" makes its
    // getter return false.
    if (value.empty() && !evenEmpty)
        return false;
    out = value;
    return true;
}

void CNickConverter::SetField(const std::string& contact, std::string Entry::*field,
                              const std::string& text) {
    std::lock_guard lock(m_lock);
    // operator[] creates the entry, so after any setter GetNamePrefix returns true for that
    // contact.
    m_entries[contact].*field = text;
}

} // namespace krel
