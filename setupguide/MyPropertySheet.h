#pragma once

// The setup wizard's sheet as plain logic: its pages in order, the active page, the buttons
// and title the pages set, and the user's commands (Back, Next, Finish, Cancel). The Qt dialog
// (MyPropertySheetDialog.h) shows it and forwards the buttons.

#include "setupguide/MyPropertyPage.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace krel {

enum class WizardResult { Finished, Cancelled };

class CMyPropertySheet {
public:
    CMyPropertySheet() = default;
    CMyPropertySheet(const CMyPropertySheet&) = delete;
    CMyPropertySheet& operator=(const CMyPropertySheet&) = delete;

    // Pages stay owned by the caller and must outlive the sheet's use.
    void AddPage(CMyPropertyPage& page);
    [[nodiscard]] int PageCount() const { return static_cast<int>(m_pages.size()); }
    [[nodiscard]] CMyPropertyPage& Page(int index) const { return *m_pages.at(index); }
    // The index of a page in the sheet, or -1.
    [[nodiscard]] int IndexOf(const CMyPropertyPage& page) const;
    // The index of the first page of the class, or -1.
    [[nodiscard]] int FindPage(WizardPageClass pageClass) const;

    // Shows the first page.
    void Start();
    // Makes the page at the index the active one (an index out of range is ignored).
    void SetActivePage(int index);
    [[nodiscard]] int ActiveIndex() const { return m_active; }
    [[nodiscard]] CMyPropertyPage* ActivePage() const {
        return m_active >= 0 ? m_pages[m_active] : nullptr;
    }

    void SetWizardButtons(WizardButtons buttons);
    [[nodiscard]] WizardButtons Buttons() const { return m_buttons; }
    void SetTitle(std::string title);
    [[nodiscard]] const std::string& Title() const { return m_title; }

    // The user's commands. A command whose button is not offered does nothing. Back, Next and
    // Finish first let the active page take what was typed: when it refuses, the page stays
    // and the message says why.
    [[nodiscard]] std::optional<std::string> Back();
    [[nodiscard]] std::optional<std::string> Next();
    [[nodiscard]] std::optional<std::string> Finish();
    void Cancel();
    // Set once Finish or Cancel has ended the wizard.
    [[nodiscard]] std::optional<WizardResult> Result() const { return m_result; }

    // Called after every change of the active page, the buttons or the title.
    void SetChangeListener(std::function<void()> listener) { m_listener = std::move(listener); }

private:
    void Changed() const;
    // Lets the active page take what was typed, then runs the command; nothing when the
    // command is not offered or the wizard has ended.
    template <typename Then>
    std::optional<std::string> LeaveActivePage(bool offered, Then then);

    std::vector<CMyPropertyPage*> m_pages;
    int m_active = -1;
    WizardButtons m_buttons;
    std::string m_title;
    std::optional<WizardResult> m_result;
    std::function<void()> m_listener;
};

} // namespace krel
