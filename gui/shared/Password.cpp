/*
 * Builds the log-in password prompt in code and drives it from CPasswordModel. The constructor
 * lays out the widgets and wires the buttons. Prepare copies the model's heading, picture, keys
 * and flags into them, and Run executes the dialog and maps its result. The typed text reaches the
 * model only through accept, while done and the destructor wipe the edit on every way out.
 */
#include "gui/shared/Password.h"

#include "gui/shared/DialogTexts.h"
#include "gui/shared/GuiIds.h"
#include "gui/shared/GuiResources.h"
#include "platform/SecurityContext.h"
#include "uikit/QtUi.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace krel {

void WipeLineEdit(QLineEdit* edit) {
    if (edit == nullptr)
        return;
    edit->setText(QString(edit->text().size(), QLatin1Char('0')));
    edit->clear();
}

std::string TakeLineEditText(QLineEdit* edit) {
    QString text = edit->text();
    QByteArray bytes = text.toUtf8();
    // The result is copied out first, then the UTF-8 bytes and the local QString are overwritten,
    // and the edit is wiped last.
    std::string out(bytes.constData(), static_cast<size_t>(bytes.size()));
    std::fill(bytes.begin(), bytes.end(), '\0');
    std::fill(text.begin(), text.end(), QChar(u'0'));
    WipeLineEdit(edit);
    return out;
}

CPassword::CPassword(QWidget* parent) : QDialog(parent) {
    RegisterGuiResources();
    setWindowTitle(QStringLiteral("Krel - Password"));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    m_picture = new QLabel(this);
    m_heading = new QLabel(this);
    m_heading->setWordWrap(true);
    QFont bold = m_heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    m_heading->setFont(bold);
    m_keyLabel = new QLabel(QStringLiteral("&Key:"), this);
    m_keys = new QComboBox(this);
    m_keyLabel->setBuddy(m_keys);
    m_passwordLabel = new QLabel(QStringLiteral("&Password:"), this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordLabel->setBuddy(m_password);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_quit = new QPushButton(QStringLiteral("&Quit"), this);

    auto* form = new QGridLayout;
    form->addWidget(m_keyLabel, 0, 0);
    form->addWidget(m_keys, 0, 1);
    form->addWidget(m_passwordLabel, 1, 0);
    form->addWidget(m_password, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_quit);
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 11, 0, 0);
    right->addWidget(m_heading);
    right->addSpacing(10);
    right->addLayout(form);
    right->addStretch(1);
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 11, 11);
    layout->addWidget(m_picture, 0, Qt::AlignTop);
    layout->addSpacing(6);
    layout->addLayout(right, 1);

    connect(m_ok, &QPushButton::clicked, this, &CPassword::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CPassword::reject);
    // Quit closes with result 3, which Run reports as Quit; the overridden done() still wipes the
    // edit first.
    connect(m_quit, &QPushButton::clicked, this, [this] { done(kQuitResult); });
    // activated fires only on the user's choice, so the preselection that Prepare sets does not
    // reach SelectItem.
    connect(m_keys, &QComboBox::activated, this, [this](int index) { m_model.SelectItem(index); });
}

CPassword::~CPassword() {
    WipeLineEdit(m_password);
}

void CPassword::Prepare() {
    ApplyLanguagePack(*this, kDialogPassword,
                      {{kCtlPasswordHeading, m_heading},
                       {kIdOk, m_ok},
                       {kIdCancel, m_cancel},
                       {kIdQuit, m_quit}});
    const QPixmap picture = ResourceBitmap(kProgramModule, m_model.BitmapId());
    m_picture->setPixmap(picture);
    // A missing bitmap gives a null pixmap and a zero-size label, so the picture takes no room.
    m_picture->setFixedSize(picture.isNull() ? QSize(0, 0) : picture.size());
    m_heading->setText(ToQString(m_model.Heading()));
    m_heading->setVisible(!m_model.Heading().empty());
    m_quit->setEnabled(m_model.QuitAllowed());
    // Fill runs before Items is read, and the combo is rebuilt from scratch on each Prepare.
    m_model.Fill();
    m_keys->clear();
    // The combo is at least 320 pixels wide and grows to the widest item plus 40, capped at 640; a
    // 500-pixel item gives 540.
    int widest = 320;
    for (const std::string& item : m_model.Items()) {
        m_keys->addItem(ToQString(item));
        widest = std::max(widest, m_keys->fontMetrics().horizontalAdvance(ToQString(item)) + 40);
    }
    m_keys->setMinimumWidth(std::min(widest, 640));
    // The index and enabled state are set only after the items exist, so the preselected index has
    // an item to point at.
    m_keys->setCurrentIndex(m_model.PreselectedIndex());
    m_keys->setEnabled(m_model.ListEnabled());
    FitComboDropHeight(m_keys);
    m_password->setFocus();
    adjustSize();
}

CPasswordModel::Result CPassword::Run() {
    Prepare();
    // Only OK gives Accepted; Cancel, Escape or closing the window give Rejected, which falls to
    // Cancel.
    switch (exec()) {
    case QDialog::Accepted:
        return CPasswordModel::Result::Ok;
    case kQuitResult:
        return CPasswordModel::Result::Quit;
    default:
        return CPasswordModel::Result::Cancel;
    }
}

void CPassword::accept() {
    // The text is taken before QDialog::accept, because accept goes through the overridden done(),
    // which wipes the edit.
    std::string typed = TakeLineEditText(m_password);
    m_model.Ok(typed);
    QDialog::accept();
}

void CPassword::done(int result) {
    WipeLineEdit(m_password);
    QDialog::done(result);
}

} // namespace krel
