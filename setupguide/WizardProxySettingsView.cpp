/*
 * View of the proxy settings page. The constructor lays out four labelled edit rows and sends each
 * user edit straight to the page. Refresh copies the page's values back into the edits and hides
 * user and password when the page says they don't apply.
 */
#include "setupguide/WizardProxySettingsView.h"

#include "setupguide/MyStatic.h"
#include "setupguide/WizardProxySettings.h"
#include "uikit/QtUi.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace krel {

// The user and password labels are members so that Refresh can hide them together with their
// edits.
CWizardProxySettingsView::CWizardProxySettingsView(CWizardProxySettings& page, QWidget* parent)
    : CWizardPageView(parent), m_page(page), m_server(new QLineEdit(this)),
      m_port(new QLineEdit(this)), m_user(new QLineEdit(this)), m_password(new QLineEdit(this)),
      m_userLabel(new CMyStatic(QString::fromUtf8(CWizardProxySettings::kUserLabel), this)),
      m_passwordLabel(
          new CMyStatic(QString::fromUtf8(CWizardProxySettings::kPasswordLabel), this)) {
    auto* intro = new CMyStatic(QString::fromUtf8(CWizardProxySettings::kIntroText), this);
    intro->setGeometry(0, 8, kWidth, 40);

    auto* serverLabel = new CMyStatic(QString::fromUtf8(CWizardProxySettings::kServerLabel), this);
    auto* portLabel = new CMyStatic(QString::fromUtf8(CWizardProxySettings::kPortLabel), this);
    const struct {
        CMyStatic* label;
        QLineEdit* edit;
        int editWidth;
    } rows[] = {
        {serverLabel, m_server, 268},
        {portLabel, m_port, 80},
        {m_userLabel, m_user, 268},
        {m_passwordLabel, m_password, 268},
    };
    int top = 64;
    // The rows are 40 pixels apart from y 64: server at 64, port at 104, user at 144, password at
    // 184. Labels are 100 wide and edits start at x 106.
    for (const auto& row : rows) {
        row.label->SetVerticalCentring(true);
        row.label->setGeometry(0, top, 100, 26);
        row.edit->setGeometry(106, top, row.editWidth, 26);
        top += 40;
    }
    // Digits only, as a port field takes them; the page checks the range.
    m_port->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_port));
    // Five digits still allow up to 99999; OnKillActive rejects anything above 65535.
    m_port->setMaxLength(5);
    m_password->setEchoMode(QLineEdit::Password);
    // Each edit takes its accessible name from its label.
    m_server->setAccessibleName(serverLabel->Text());
    m_port->setAccessibleName(portLabel->Text());
    m_user->setAccessibleName(m_userLabel->Text());
    m_password->setAccessibleName(m_passwordLabel->Text());

    // Qt emits textEdited only for user edits, not for setText, so Refresh's writes are not sent
    // back into the page.
    connect(m_server, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_page.SetServer(ToStdString(text)); });
    connect(m_port, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_page.SetPortText(ToStdString(text)); });
    connect(m_user, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_page.SetUser(ToStdString(text)); });
    // Every keystroke goes through SetPassword, which wipes the previous text first.
    connect(m_password, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_page.SetPassword(ToStdString(text)); });
}

void CWizardProxySettingsView::Refresh() {
    m_server->setText(ToQString(m_page.Server()));
    m_port->setText(ToQString(m_page.PortText()));
    m_user->setText(ToQString(m_page.User()));
    // The password is set as plain text, but the Password echo mode masks it.
    m_password->setText(ToQString(m_page.Password()));
    // SOCKS 4 hides both user rows, while their text stays in the edits and the page.
    const bool user = m_page.ShowUserFields();
    for (QWidget* w : {static_cast<QWidget*>(m_userLabel), static_cast<QWidget*>(m_user),
                       static_cast<QWidget*>(m_passwordLabel), static_cast<QWidget*>(m_password)})
        w->setVisible(user);
}

} // namespace krel
