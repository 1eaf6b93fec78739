/*
 * Holds a page's navigation rules on top of its sheet. Index looks the page up in the sheet, and
 * IsFirst and IsLast scan the pages before or after it for chain pages; the buttons follow from
 * these. Next and Back move the sheet to an explicit target index, or to the neighbouring page
 * when the target is -1.
 */
#include "setupguide/MyPropertyPage.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "setupguide/MyPropertySheet.h"

namespace krel {

int CMyPropertyPage::Index() const {
    return m_sheet != nullptr ? m_sheet->IndexOf(*this) : -1;
}

void CMyPropertyPage::OnSetActive() {
    if (m_sheet == nullptr)
        return;
    m_sheet->SetTitle(Text(kTextWizardCaption));
    UpdateButtons();
}

bool CMyPropertyPage::IsFirst() const {
    // Without a sheet Index is -1, so the loop is skipped and only the Back target decides.
    const int index = Index();
    for (int i = 0; i < index; ++i)
        if (m_sheet->Page(i).Chain())
            return false;
    return m_backIndex < 0;
}

bool CMyPropertyPage::IsLast() const {
    if (m_sheet == nullptr)
        return m_nextIndex < 0;
    for (int i = Index() + 1; i < m_sheet->PageCount(); ++i)
        if (m_sheet->Page(i).Chain())
            return false;
    return m_nextIndex < 0;
}

void CMyPropertyPage::SetButtons(bool finish) {
    // Only the page on show sets the sheet's buttons.
    if (m_sheet == nullptr || m_sheet->ActivePage() != this)
        return;
    // Next and Finish exclude each other: a page offering Finish has Next off.
    m_sheet->SetWizardButtons({.back = !IsFirst(), .next = !finish, .finish = finish});
}

void CMyPropertyPage::UpdateButtons() {
    SetButtons(IsLast() && m_nextIndex < 0);
}

void CMyPropertyPage::OnWizardNext() {
    if (m_sheet == nullptr)
        return;
    if (m_nextIndex < 0) {
        // With no target, Next goes to the following page. Past the last page, SetActivePage
        // ignores the index.
        m_sheet->SetActivePage(Index() + 1);
        return;
    }
    // A page reached from a page of the chain goes back to it.
    if (m_chain && m_nextIndex < m_sheet->PageCount())
        m_sheet->Page(m_nextIndex).SetBackIndex(Index());
    m_sheet->SetActivePage(m_nextIndex);
}

void CMyPropertyPage::OnWizardBack() {
    if (m_sheet == nullptr)
        return;
    // From index 0 this asks for -1, which SetActivePage ignores.
    m_sheet->SetActivePage(m_backIndex < 0 ? Index() - 1 : m_backIndex);
}

} // namespace krel
