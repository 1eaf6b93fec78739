#pragma once

// Message boxes on Qt: each box is a QMessageBox, modal to its parent window.

#include "gui/shared/MessageBoxes.h"

class QWidget;

namespace krel {

class CQtMessageBoxes : public CMessageBoxes {
public:
    explicit CQtMessageBoxes(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }
    BoxResult Show(const std::string& text, const std::string& caption, BoxIcon icon,
                   BoxButtons buttons, bool defaultNo) override;

private:
    QWidget* m_parent;
};

} // namespace krel
