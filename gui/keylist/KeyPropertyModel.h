#pragma once

// The logic of the key property dialog (CKeyProperty): what it shows of a key, which controls
// may change it, and the edits. Edits are kept aside and written to the key only when OK
// applies them, and only what differs from the key counts as a change; Cancel leaves the key
// as it was.

#include <optional>
#include <string>
#include <vector>

namespace krel {

class CAbstractAsymKey;

class CKeyPropertyModel {
public:
    static constexpr size_t kMaxNameCharacters = 45;
    static constexpr int kMaxTrust = 2;

    // The key to show and, on Apply, to change.
    void SetKey(CAbstractAsymKey* key) { m_key = key; }
    void SetShowTrust(bool show) { m_showTrust = show; }
    // The services of the service list, offered after the first item.
    void SetServiceNames(std::vector<std::string> names) { m_serviceNames = std::move(names); }
    // Fills everything from the key; the first items of the two lists are the dialog's own
    // ("All", "Global Key", perhaps translated).
    void Start(const std::string& allServices, const std::string& globalKey);

    // ---- What the dialog shows ----
    [[nodiscard]] const std::string& DateText() const { return m_date; }
    [[nodiscard]] const std::string& CipherText() const { return m_cipher; }
    [[nodiscard]] const std::string& Fingerprint() const { return m_fingerprint; }
    [[nodiscard]] const std::string& SizeText() const { return m_size; }
    [[nodiscard]] const std::string& KeyIdText() const { return m_keyId; }
    [[nodiscard]] const std::string& Name() const { return m_name; }
    [[nodiscard]] const std::vector<std::string>& Services() const { return m_services; }
    [[nodiscard]] int SelectedService() const { return m_selectedService; }
    [[nodiscard]] const std::vector<std::string>& Accounts() const { return m_accounts; }
    [[nodiscard]] int SelectedAccount() const { return m_selectedAccount; }
    [[nodiscard]] int Trust() const { return m_trust; }
    [[nodiscard]] bool ShowsTrust() const { return m_showTrust; }
    [[nodiscard]] bool TrustEnabled() const { return m_trustEnabled; }
    [[nodiscard]] bool ServiceEnabled() const { return m_serviceEnabled; }
    [[nodiscard]] bool AccountEnabled() const { return m_accountEnabled; }
    [[nodiscard]] bool NameEnabled() const { return m_nameEnabled; }
    // "More options..." opens the key's own property window (a plug-in's key).
    [[nodiscard]] bool ShowsMoreOptions() const { return m_moreOptions; }

    // ---- Edits (kept until Apply) ----
    // The name, cut to 45 characters.
    void EditName(const std::string& name);
    // A typed account; the first item's text means every account ("*").
    void TypeAccount(const std::string& text);
    void ChooseAccount(int index);
    void ChooseService(int index);
    void SetTrust(int trust);

    // OK: writes the edits into the key; true when anything of the key changed.
    [[nodiscard]] bool Apply();

private:
    // The stored text of a list item: "*" for the list's first item.
    static std::string StoredChoice(const std::vector<std::string>& items, int index);

    CAbstractAsymKey* m_key = nullptr;
    bool m_showTrust = true;
    std::vector<std::string> m_serviceNames;
    std::string m_date, m_cipher, m_fingerprint, m_size, m_keyId, m_name;
    std::vector<std::string> m_services;
    std::vector<std::string> m_accounts;
    int m_selectedService = 0;
    int m_selectedAccount = 0;
    int m_trust = 0;
    bool m_trustEnabled = false;
    bool m_serviceEnabled = false;
    bool m_accountEnabled = false;
    bool m_nameEnabled = false;
    bool m_moreOptions = false;
    // Pending edits.
    std::optional<std::string> m_newName;
    std::optional<std::string> m_newEmail;
    std::optional<std::string> m_newService;
    std::optional<int> m_newTrust;
};

// The text cut to at most that many UTF-8 characters (never inside a character).
[[nodiscard]] std::string CutToCharacters(const std::string& text, size_t characters);

} // namespace krel
