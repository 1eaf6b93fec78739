/*
 * Shows one modal Qt message box per call, mapping the shared icon and button choices onto
 * QMessageBox and mapping its exec result back onto BoxResult.
 */
#include "gui/shared/QtMessageBoxes.h"

#include "uikit/QtUi.h"

#include <QMessageBox>

namespace krel {

BoxResult CQtMessageBoxes::Show(const std::string& text, const std::string& caption, BoxIcon icon,
                                BoxButtons buttons, bool defaultNo) {
    QMessageBox box(m_parent);
    box.setWindowTitle(ToQString(caption));
    box.setText(ToQString(text));
    switch (icon) {
    case BoxIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case BoxIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case BoxIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case BoxIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case BoxIcon::None:
        break;
    }
    if (buttons == BoxButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
        // Escape, or closing the window, answers No; the default button only decides what Return
        // picks.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? BoxResult::Yes : BoxResult::No;
    }
    // Any other button choice gets a single OK button, and Ok is returned however the box was
    // closed.
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return BoxResult::Ok;
}

} // namespace krel
