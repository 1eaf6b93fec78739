#pragma once

// The logic of the log-in password prompt (CPassword): the offered keys (copies), the list's
// texts and preselection, the key the user chose, Quit allowed or not, and the typed password,
// which is wiped when the prompt goes.

#include "crypto/AbstractAsymKey.h"

#include <memory>
#include <string>
#include <vector>

namespace krel {

class CPasswordModel {
public:
    enum class Result { Ok, Cancel, Quit };

    CPasswordModel() = default;
    ~CPasswordModel();
    CPasswordModel(const CPasswordModel&) = delete;
    CPasswordModel& operator=(const CPasswordModel&) = delete;

    // Used from the menu: no Quit button.
    void ClearForMenu() { m_quitAllowed = false; }
    void SetHeading(std::string heading) { m_heading = std::move(heading); }
    void SetBitmapId(int id) { m_bitmapId = id; }
    // Offers a key (a copy is kept).
    void AddKey(const CAbstractAsymKey& key);
    void ClearKeys();

    // Fills the list: each key as "name <account> - (ID: 16 hex digits)"; the first key marked
    // default is preselected, and a default key for every service ends the search (else the
    // first key). The preselection is searched only once.
    void Fill();
    [[nodiscard]] bool ListFilled() const { return m_filled; }
    [[nodiscard]] const std::vector<std::string>& Items() const { return m_items; }
    [[nodiscard]] int PreselectedIndex() const { return m_preselected; }
    // With fewer than two keys the list cannot be changed.
    [[nodiscard]] bool ListEnabled() const { return m_keys.size() >= 2; }

    // The user chose another item.
    void SelectItem(int index);
    // The key the user chose, or -1 / null when the selection was never changed (the typed
    // password is then tried on every closed key).
    [[nodiscard]] int SelectedIndex() const { return m_selected; }
    [[nodiscard]] const CAbstractAsymKey* SelectedKey() const;

    [[nodiscard]] bool QuitAllowed() const { return m_quitAllowed; }
    [[nodiscard]] const std::string& Heading() const { return m_heading; }
    [[nodiscard]] int BitmapId() const { return m_bitmapId; }

    // OK with the typed password (the argument is wiped).
    void Ok(std::string& password);
    // The typed password, moved out (the caller wipes it); empty after that.
    [[nodiscard]] std::string TakePassword();

private:
    std::vector<std::unique_ptr<CAbstractAsymKey>> m_keys;
    std::vector<std::string> m_items;
    std::string m_heading;
    std::string m_password;
    int m_bitmapId = 528;
    int m_preselected = -1;
    int m_selected = -1;
    bool m_filled = false;
    bool m_quitAllowed = true;
};

} // namespace krel
