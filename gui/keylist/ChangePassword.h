#pragma once

// The password change of a key (dialog 580): current password, new password and its
// confirmation, over CChangePasswordModel. OK closes the dialog only when the key carries the
// new password; the caller saves the key.

#include "gui/keylist/ChangePasswordModel.h"
#include "gui/shared/QtMessageBoxes.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace krel {

class CChangePassword : public QDialog {
    Q_OBJECT
public:
    // boxes: where the dialog's messages go (null: message boxes over this dialog).
    explicit CChangePassword(QWidget* parent = nullptr, CMessageBoxes* boxes = nullptr);
    ~CChangePassword() override;

    void SetKey(CAbstractAsymKey* key) { m_model.SetKey(key); }

    [[nodiscard]] QLineEdit* CurrentEdit() const { return m_current; }
    [[nodiscard]] QLineEdit* NewEdit() const { return m_new; }
    [[nodiscard]] QLineEdit* ConfirmEdit() const { return m_confirm; }
    [[nodiscard]] QPushButton* OkButton() const { return m_ok; }

protected:
    void accept() override;
    void done(int result) override;

private:
    CQtMessageBoxes m_ownBoxes;
    CChangePasswordModel m_model;
    QLineEdit* m_current = nullptr;
    QLineEdit* m_new = nullptr;
    QLineEdit* m_confirm = nullptr;
    QPushButton* m_ok = nullptr;
};

} // namespace krel
