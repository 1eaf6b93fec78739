/*
 * Builds the password-change dialog: three masked edits with mnemonic labels and an OK/Cancel box,
 * with OK handed to CChangePasswordModel. accept takes the three texts out of the edits and lets
 * the model's outcome decide between closing as accepted, closing as rejected, or staying open.
 * Every close runs through done, which wipes the edits before the base class closes.
 */
#include "gui/keylist/ChangePassword.h"

#include "gui/shared/DialogTexts.h"
#include "gui/shared/GuiIds.h"
#include "gui/shared/Password.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace krel {

CChangePassword::CChangePassword(QWidget* parent, CMessageBoxes* boxes)
    : QDialog(parent), m_ownBoxes(this), m_model(boxes != nullptr ? *boxes : m_ownBoxes) {
    setWindowTitle(QStringLiteral("Krel - Change password"));
    auto makeEdit = [this] {
        auto* edit = new QLineEdit(this);
        edit->setEchoMode(QLineEdit::Password);
        edit->setMinimumWidth(220);
        return edit;
    };
    m_current = makeEdit();
    m_new = makeEdit();
    m_confirm = makeEdit();
    auto* currentLabel = new QLabel(QStringLiteral("&Current password:"), this);
    auto* newLabel = new QLabel(QStringLiteral("&New password:"), this);
    auto* confirmLabel = new QLabel(QStringLiteral("C&onfirm the new password:"), this);
    currentLabel->setBuddy(m_current);
    newLabel->setBuddy(m_new);
    confirmLabel->setBuddy(m_confirm);
    auto* form = new QFormLayout;
    form->addRow(currentLabel, m_current);
    form->addRow(newLabel, m_new);
    form->addRow(confirmLabel, m_confirm);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    auto* cancel = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CChangePassword::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CChangePassword::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addSpacing(6);
    layout->addWidget(buttons);
    // Runs after every widget exists, mapping kIdOk and kIdCancel to the two buttons.
    ApplyLanguagePack(*this, kDialogChangePassword, {{kIdOk, m_ok}, {kIdCancel, cancel}});
}

CChangePassword::~CChangePassword() {
    // Wipes again for a dialog destroyed without ever being closed.
    for (QLineEdit* edit : {m_current, m_new, m_confirm})
        WipeLineEdit(edit);
}

void CChangePassword::accept() {
    std::string current = TakeLineEditText(m_current);
    std::string fresh = TakeLineEditText(m_new);
    std::string confirmation = TakeLineEditText(m_confirm);
    // The model wipes the three strings before returning, whatever the outcome.
    switch (m_model.Ok(current, fresh, confirmation)) {
    case CChangePasswordModel::Outcome::Ok:
        QDialog::accept();
        break;
    // No key, or a key that allows no change, closes as rejected, so the caller does not save.
    case CChangePasswordModel::Outcome::Cancel:
        QDialog::reject();
        break;
    case CChangePasswordModel::Outcome::StayOpen:
        // The dialog stays for another try, with the focus back on the current password.
        m_current->setFocus();
        break;
    }
}

void CChangePassword::done(int result) {
    for (QLineEdit* edit : {m_current, m_new, m_confirm})
        WipeLineEdit(edit);
    QDialog::done(result);
}

} // namespace krel
