#pragma once

#include "foundation/SettingsKeys.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace krel {

// Keeps, per contact, what the server last said about it (status, client info, display name)
// and the local replacement name: the name of the contact's key in the keyring, or a name
// stored for the contact under kContactNamesPath. Every operation may be called
// from any thread.
class CNickConverter {
public:
    // The name of the keyring's key for a contact, when it has one.
    using KeyNameLookup = std::function<std::optional<std::string>(const std::string& contact)>;

    // Loads every non-empty value of the names key (value name = contact, data = name).
    explicit CNickConverter(KeyNameLookup keyNames = {});

    // The key's name (trimmed, blanks, tabs, CR and LF as "%20", "%" as "%25"), else the stored
    // custom name. False when there is neither.
    bool GetCustomName(const std::string& contact, std::string& out) const;
    // Name prefix followed by the custom name; false without a custom name.
    bool GetDisplayName(const std::string& contact, std::string& out) const;
    bool GetServerName(const std::string& contact, std::string& out) const;
    bool GetStatus(const std::string& contact, std::string& out) const;
    bool GetClientInfo(const std::string& contact, std::string& out) const;
    // True when the contact has an entry, even with an empty prefix.
    bool GetNamePrefix(const std::string& contact, std::string& out) const;

    void SetServerName(const std::string& contact, const std::string& text);
    void SetStatus(const std::string& contact, const std::string& text);
    void SetClientInfo(const std::string& contact, const std::string& text);
    void SetNamePrefix(const std::string& contact, const std::string& text);

    // The form of a key name as a display name.
    static std::string EscapeDisplayName(const std::string& name);

private:
    struct Entry {
        std::string status;
        std::string clientInfo;
        std::string customName;
        std::string namePrefix;
        std::string serverName;
    };
    bool GetField(const std::string& contact, std::string Entry::*field, std::string& out,
                  bool evenEmpty) const;
    void SetField(const std::string& contact, std::string Entry::*field, const std::string& text);

    KeyNameLookup m_keyNames;
    mutable std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
};

} // namespace krel
