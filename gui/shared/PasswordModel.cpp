/*
 * Keeps cloned copies of the offered keys, turns them into list texts with a preselected index in
 * Fill, records the user's choice and holds the typed password until it is taken. Call AddKey
 * before Fill. ClearKeys resets the preselection so that the next Fill searches again, while a
 * second Fill without it keeps the earlier index.
 */
#include "gui/shared/PasswordModel.h"

#include "gui/shared/KeyQueries.h"
#include "platform/SecureWipe.h"

#include <cinttypes>
#include <cstdio>

namespace krel {

CPasswordModel::~CPasswordModel() {
    SecureWipeText(m_password);
}

void CPasswordModel::AddKey(const CAbstractAsymKey& key) {
    m_keys.push_back(key.Clone());
}

void CPasswordModel::ClearKeys() {
    m_keys.clear();
    m_items.clear();
    m_preselected = -1;
    m_selected = -1;
    m_filled = false;
}

void CPasswordModel::Fill() {
    m_items.clear();
    bool searching = m_preselected < 0;
    for (size_t i = 0; i < m_keys.size(); ++i) {
        const CAbstractAsymKey& key = *m_keys[i];
        // Example: keys A, B (default), C (default, wildcard service) and D (default) set the
        // index to 0, then 1, then 2, and the search stops there, so D is never taken.
        if (searching && (m_preselected < 0 || key.IsDefault())) {
            m_preselected = static_cast<int>(i);
            if (key.IsDefault() && IsWildcardText(key.GetService()))
                searching = false;
        }
        char id[32];
        std::snprintf(id, sizeof id, "%016" PRIx64, key.GetId());
        m_items.push_back(key.GetDisplayName() + " - (ID: " + id + ")");
    }
    m_filled = true;
}

void CPasswordModel::SelectItem(int index) {
    if (index >= 0 && static_cast<size_t>(index) < m_keys.size())
        m_selected = index;
}

const CAbstractAsymKey* CPasswordModel::SelectedKey() const {
    return m_selected >= 0 ? m_keys[static_cast<size_t>(m_selected)].get() : nullptr;
}

void CPasswordModel::Ok(std::string& password) {
    SecureWipeText(m_password);
    m_password = password;
    SecureWipeText(password);
}

std::string CPasswordModel::TakePassword() {
    std::string taken;
    taken.swap(m_password);
    return taken;
}

} // namespace krel
