#include "setupguide/WizardUserChoice.h"

#include "setupguide/MyPropertySheet.h"

namespace krel {

void CWizardUserChoice::OnWizardNext() {
    if (!HasSheet())
        return;
    CMyPropertySheet& sheet = Sheet();
    const int self = Index();

    // Next goes to the next page where the user chooses; -1 when there is none.
    int next = -1;
    for (int i = self + 1; i < sheet.PageCount(); ++i)
        if (sheet.Page(i).IsUserChoice()) {
            next = i;
            break;
        }
    SetNextIndex(next);

    // The pages that the chosen bits pull in, lowest bit first, chained between this page and
    // where it goes.
    int first = -1;
    int previous = self;
    for (std::size_t bit = 0; bit < m_dependents.size() && bit < 32; ++bit) {
        if ((m_choice & (1u << bit)) == 0 || !m_dependents[bit])
            continue;
        const int index = sheet.FindPage(*m_dependents[bit]);
        // A page already in this chain (two bits naming one class) is not chained twice.
        if (index < 0 || index == self || index == first || index == previous)
            continue;
        CMyPropertyPage& page = sheet.Page(index);
        page.SetBackIndex(previous);
        page.SetNextIndex(next);
        if (previous != self)
            sheet.Page(previous).SetNextIndex(index);
        if (first < 0)
            first = index;
        previous = index;
    }
    if (first >= 0) {
        sheet.SetActivePage(first);
        return;
    }
    CMyPropertyPage::OnWizardNext();
}

void CWizardUserChoice::OnWizardBack() {
    if (!HasSheet())
        return;
    if (BackIndex() < 0) {
        // Back goes to the nearest earlier page where the user chooses.
        for (int i = Index() - 1; i >= 0; --i)
            if (Sheet().Page(i).IsUserChoice()) {
                SetBackIndex(i);
                break;
            }
    }
    CMyPropertyPage::OnWizardBack();
}

} // namespace krel
