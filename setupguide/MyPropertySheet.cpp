/*
 * Keeps pointers to caller-owned pages in the order they were added, along with the active index
 * and the buttons and title that the active page sets. Every change is reported through the single
 * listener. Back, Next and Finish all pass through LeaveActivePage, which asks the page to accept
 * its input before acting. Once a result is set, none of Back, Next, Finish or Cancel changes
 * anything.
 */
#include "setupguide/MyPropertySheet.h"

namespace krel {

void CMyPropertySheet::AddPage(CMyPropertyPage& page) {
    page.AttachTo(this);
    m_pages.push_back(&page);
}

int CMyPropertySheet::IndexOf(const CMyPropertyPage& page) const {
    for (int i = 0; i < PageCount(); ++i)
        if (m_pages[i] == &page)
            return i;
    return -1;
}

int CMyPropertySheet::FindPage(WizardPageClass pageClass) const {
    for (int i = 0; i < PageCount(); ++i)
        if (m_pages[i]->PageClass() == pageClass)
            return i;
    return -1;
}

void CMyPropertySheet::Start() {
    // Clearing an earlier result lets a finished or cancelled sheet run again.
    m_result.reset();
    SetActivePage(0);
}

void CMyPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= PageCount())
        return;
    m_active = index;
    // m_active is set first because the page's SetButtons acts only when the page is already the
    // sheet's active page.
    m_pages[index]->OnSetActive();
    Changed();
}

void CMyPropertySheet::SetWizardButtons(WizardButtons buttons) {
    m_buttons = buttons;
    Changed();
}

void CMyPropertySheet::SetTitle(std::string title) {
    m_title = std::move(title);
    Changed();
}

template <typename Then>
std::optional<std::string> CMyPropertySheet::LeaveActivePage(bool offered, Then then) {
    CMyPropertyPage* page = ActivePage();
    if (page == nullptr || m_result || !offered)
        return std::nullopt;
    // A refusal returns before then runs, so the page stays active and the caller gets the
    // message.
    if (auto refused = page->OnKillActive())
        return refused;
    then(*page);
    return std::nullopt;
}

std::optional<std::string> CMyPropertySheet::Back() {
    return LeaveActivePage(m_buttons.back, [](CMyPropertyPage& page) { page.OnWizardBack(); });
}

std::optional<std::string> CMyPropertySheet::Next() {
    return LeaveActivePage(m_buttons.next, [](CMyPropertyPage& page) { page.OnWizardNext(); });
}

std::optional<std::string> CMyPropertySheet::Finish() {
    return LeaveActivePage(m_buttons.finish, [this](CMyPropertyPage&) {
        // The listener runs after the result is set, so a dialog watching the sheet can close at
        // once.
        m_result = WizardResult::Finished;
        Changed();
    });
}

void CMyPropertySheet::Cancel() {
    if (m_result)
        return;
    m_result = WizardResult::Cancelled;
    Changed();
}

void CMyPropertySheet::Changed() const {
    if (m_listener)
        m_listener();
}

} // namespace krel
