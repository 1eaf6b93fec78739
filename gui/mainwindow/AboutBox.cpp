/*
 * Builds the about dialog: the program's 48-pixel icon beside a read-only plain text, with one OK
 * button below that closes it. The text box's height follows the text's line count, so a short
 * text needs no scrollbar. The caption comes from AboutBoxCaption, and the language pack is
 * applied last, once every control exists.
 */
#include "gui/mainwindow/AboutBox.h"

#include "gui/mainwindow/AboutBoxModel.h"
#include "gui/mainwindow/MainFrameResources.h"
#include "gui/shared/DialogTexts.h"
#include "uikit/QtUi.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

namespace krel {

CAboutBox::CAboutBox(const std::string& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(ToQString(AboutBoxCaption()));
    // White behind the dialog and its text.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap::fromImage(ProgramIconImage(48)));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setPlainText(ToQString(text));
    // As high as its lines (up to 16 of them; more scroll).
    const auto lines = std::min<qsizetype>(m_text->document()->blockCount(), 16);
    m_text->setMinimumWidth(440);
    // Line spacing times the lines, plus the document margin at top and bottom, plus the frame
    // twice (0 with NoFrame), plus 4 spare pixels. For example, 6 lines at 16 px with a margin of
    // 4 give 96 + 8 + 0 + 4 = 104.
    m_text->setFixedHeight(static_cast<int>(lines) * m_text->fontMetrics().lineSpacing() +
                           2 * static_cast<int>(m_text->document()->documentMargin()) +
                           2 * m_text->frameWidth() + 4);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Return and Escape close the box; the text takes the focus only when clicked (to copy).
    m_text->setFocusPolicy(Qt::ClickFocus);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);
    ok->setFocus();

    auto* row = new QHBoxLayout;
    row->addWidget(picture);
    row->addWidget(m_text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row, 1);
    layout->addWidget(buttons);

    // It runs after the layout, so the pack's text for control 1 can replace the OK button's
    // label.
    ApplyLanguagePack(*this, kAboutDialogId, {{kAboutOkButtonId, ok}});
}

} // namespace krel
