#pragma once

#include "setupguide/MyPropertyPage.h"

#include <string>

namespace krel {

// A page that only shows a text of the text table, vertically centred: the final page
// (centred). It takes no part in the navigation chain unless told so.
class CWizardCustomText : public CMyPropertyPage {
public:
    enum Alignment : int { kAlignLeft = 0, kAlignCentre = 1 };

    explicit CWizardCustomText(unsigned textId = 0, int alignment = kAlignCentre)
        : CMyPropertyPage(WizardPageClass::CustomText, false), m_textId(textId),
          m_alignment(alignment) {}

    // The text may be chosen before or after the page is shown; the view reads it when it
    // shows the page.
    void SetTextId(unsigned textId) { m_textId = textId; }
    [[nodiscard]] unsigned TextId() const { return m_textId; }
    [[nodiscard]] std::string PageText() const;
    [[nodiscard]] int Alignment() const { return m_alignment; }
    [[nodiscard]] bool VerticalCentring() const { return true; }

private:
    unsigned m_textId;
    int m_alignment;
};

// The welcome page: the greeting, left-aligned.
class CWizardCustomText2 : public CWizardCustomText {
public:
    explicit CWizardCustomText2(unsigned textId = 0) : CWizardCustomText(textId, kAlignLeft) {}
};

} // namespace krel
