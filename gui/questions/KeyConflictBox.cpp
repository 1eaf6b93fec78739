#include "gui/questions/KeyConflictBox.h"

#include "uikit/QtUi.h"

#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace krel {
namespace {
constexpr int kMinimumWidth = 560;
} // namespace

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
    setDefaultButton(m_keep);
    setEscapeButton(m_keep);
    // Wide enough for a fingerprint on one line, so that the two read one above the other.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addItem(new QSpacerItem(kMinimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

CKeyringPrompt::ConflictAnswer CKeyConflictBox::Answer() const {
    return clickedButton() == m_replace ? CKeyringPrompt::ConflictAnswer::Replace
                                        : CKeyringPrompt::ConflictAnswer::Keep;
}

} // namespace krel
