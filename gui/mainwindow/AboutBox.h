#pragma once

// The about box (dialog 569): the program's picture and, in a read-only text on a white
// background, the title, the version and the loaded plug-ins (AboutBoxModel.h). Its caption and
// control texts come from the language pack where it has them.

#include <QDialog>
#include <string>

class QPlainTextEdit;

namespace krel {

class CAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit CAboutBox(const std::string& text, QWidget* parent = nullptr);

    [[nodiscard]] QPlainTextEdit* TextControl() const { return m_text; }

private:
    QPlainTextEdit* m_text = nullptr;
};

} // namespace krel
