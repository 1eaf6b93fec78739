/*
 * Holds what the key property dialog shows and the edits it makes, without any Qt. Start reads the
 * key into display strings, builds the service and account lists with the dialog's all/global text
 * as item 0, and decides which controls are enabled. The edit methods record pending values only
 * for enabled controls, and Apply writes the pending values that differ from the key and reports
 * whether any did. Item 0 of each list, and any text equal to it, is stored as "*".
 */
#include "gui/keylist/KeyPropertyModel.h"

#include "crypto/AbstractAsymKey.h"
#include "foundation/Utilities.h"
#include "gui/shared/KeyQueries.h"

#include <algorithm>

namespace krel {

// Counts lead bytes only and cuts just before the first lead byte past the limit. Example: "héllo"
// with a limit of 2 has bytes h, C3, A9, l…; at the l the count is 2, so the first 3 bytes, "hé",
// are kept.
std::string CutToCharacters(const std::string& text, size_t characters) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A continuation byte (10xxxxxx) belongs to the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (count == characters)
            return text.substr(0, i);
        ++count;
    }
    return text;
}

void CKeyPropertyModel::Start(const std::string& allServices, const std::string& globalKey) {
    // Pending edits from an earlier opening are dropped, so Apply after a new Start writes only
    // new edits.
    m_newName.reset();
    m_newEmail.reset();
    m_newService.reset();
    m_newTrust.reset();
    m_services = {allServices};
    m_accounts = {globalKey};
    m_selectedService = 0;
    m_selectedAccount = 0;
    // Without a key the lists hold only their first items and the display strings are left as they
    // were.
    if (m_key == nullptr)
        return;
    CAbstractAsymKey& key = *m_key;
    m_date = FormatKeyDate(key.GetCreationDate());
    m_cipher = key.GetCipher();
    m_name = key.GetName();
    m_fingerprint = key.GetHash();
    m_size = key.GetSizeText();
    m_keyId = krel::KeyIdText(key);

    const std::string service = key.GetService();
    // The key's service selects the matching name, the last one if several match; a wildcard
    // service keeps item 0 selected.
    for (const std::string& name : m_serviceNames) {
        m_services.push_back(name);
        if (!IsWildcardText(service) && NamesEqual(name, service))
            m_selectedService = static_cast<int>(m_services.size()) - 1;
    }
    // Trust above kMaxTrust shows as kMaxTrust; for example, 5 shows as 2.
    m_trust = static_cast<int>(std::min<uint32_t>(key.GetTrust(), kMaxTrust));
    const std::string account = key.GetEmail();
    if (IsOwnKey(key)) {
        m_trustEnabled = false;
        m_accountEnabled = true;
        m_serviceEnabled = true;
        // A wildcard account adds no item and keeps item 0, the global text, selected.
        if (!IsWildcardText(account)) {
            m_accounts.push_back(account);
            m_selectedAccount = 1;
        }
    } else {
        // Other keys list their account read-only; only their trust can change.
        m_accounts.push_back(account);
        m_selectedAccount = 1;
        m_accountEnabled = false;
        m_trustEnabled = true;
        m_serviceEnabled = false;
    }
    m_nameEnabled = true;
    // A locked key disables every control, whatever the branch above set.
    if (IsKeyLocked(key)) {
        m_accountEnabled = false;
        m_serviceEnabled = false;
        m_trustEnabled = false;
        m_nameEnabled = false;
    }
    m_moreOptions = OffersProperties(key) && !UsesKeyPropertyDialog(key);
}

void CKeyPropertyModel::EditName(const std::string& name) {
    if (m_nameEnabled)
        m_newName = CutToCharacters(name, kMaxNameCharacters);
}

void CKeyPropertyModel::TypeAccount(const std::string& text) {
    if (!m_accountEnabled)
        return;
    // Typing the first item's text, compared with NamesEqual, means every account and is stored as
    // "*".
    m_newEmail = NamesEqual(text, m_accounts.front()) ? std::string("*") : text;
}

void CKeyPropertyModel::ChooseAccount(int index) {
    // Indexes outside the list are ignored.
    if (!m_accountEnabled || index < 0 || static_cast<size_t>(index) >= m_accounts.size())
        return;
    m_selectedAccount = index;
    m_newEmail = StoredChoice(m_accounts, index);
}

void CKeyPropertyModel::ChooseService(int index) {
    if (!m_serviceEnabled || index < 0 || static_cast<size_t>(index) >= m_services.size())
        return;
    m_selectedService = index;
    m_newService = StoredChoice(m_services, index);
}

void CKeyPropertyModel::SetTrust(int trust) {
    // Needs both an enabled slider and a shown trust row; values outside 0 to kMaxTrust are
    // clamped.
    if (m_trustEnabled && m_showTrust)
        m_newTrust = std::clamp(trust, 0, kMaxTrust);
}

std::string CKeyPropertyModel::StoredChoice(const std::vector<std::string>& items, int index) {
    const std::string& chosen = items[static_cast<size_t>(index)];
    // Any item equal to item 0, not only index 0 itself, is stored as "*".
    return NamesEqual(chosen, items.front()) ? std::string("*") : chosen;
}

namespace {
// An account or service text that says the same as the old one ("" and "*" both mean every).
bool SameScope(const std::string& a, const std::string& b) {
    return a == b || (IsWildcardText(a) && IsWildcardText(b));
}
} // namespace

bool CKeyPropertyModel::Apply() {
    if (m_key == nullptr)
        return false;
    CAbstractAsymKey& key = *m_key;
    bool changed = false;
    // Each field is written only when pending and different, so OK without edits returns false.
    if (m_newName && *m_newName != key.GetName()) {
        key.SetName(*m_newName);
        changed = true;
    }
    // SameScope makes a pending "*" against a stored "" no change.
    if (m_newEmail && !SameScope(*m_newEmail, key.GetEmail())) {
        key.Properties().SetString(keyattr::kEmail, m_newEmail->c_str());
        changed = true;
    }
    if (m_newService && !SameScope(*m_newService, key.GetService())) {
        key.Properties().SetString(keyattr::kService, m_newService->c_str());
        changed = true;
    }
    if (m_newTrust && static_cast<uint32_t>(*m_newTrust) != key.GetTrust()) {
        key.Properties().SetULong(keyattr::kTrust, static_cast<uint32_t>(*m_newTrust));
        changed = true;
    }
    return changed;
}

} // namespace krel
