/*
 * Shows a warning box for a key-conflict question, with one button that replaces the stored key
 * and one that keeps it, and maps the clicked button to a ConflictAnswer.
 */
#include "gui/dialogs/KeyConflictBox.h"

#include "uikit/QtUi.h"

#include <QPushButton>

namespace krel {

CKeyConflictBox::CKeyConflictBox(const CKeyringPrompt::KeyConflictQuestion& question,
                                 QWidget* parent)
    : QMessageBox(parent) {
    setIcon(QMessageBox::Warning);
    setWindowTitle(ToQString(question.caption));
    setText(ToQString(question.text));
    // The fingerprints are compared character by character: they may be selected and copied.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_replace = addButton(ToQString(question.replaceLabel), QMessageBox::DestructiveRole);
    m_keep = addButton(ToQString(question.keepLabel), QMessageBox::RejectRole);
    // Keep is both the default and the escape button, so Enter or Escape never replaces a key.
    setDefaultButton(m_keep);
    setEscapeButton(m_keep);
}

CKeyringPrompt::ConflictAnswer CKeyConflictBox::Answer() const {
    // Only a click on the replace button gives Replace; any other outcome gives Keep.
    return clickedButton() == m_replace ? CKeyringPrompt::ConflictAnswer::Replace
                                        : CKeyringPrompt::ConflictAnswer::Keep;
}

} // namespace krel
