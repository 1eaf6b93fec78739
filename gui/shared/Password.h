#pragma once

// The log-in password prompt (dialog 578): a picture at the side, a heading, the offered keys
// and the password, with OK, Cancel and Quit. A modal dialog over CPasswordModel.
//
//   CPassword prompt(mainWindow);
//   prompt.Model().AddKey(key);
//   if (prompt.Run() == CPasswordModel::Result::Ok) { auto pw = prompt.Model().TakePassword(); }

#include "gui/shared/PasswordModel.h"

#include <QDialog>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace krel {

class CPassword : public QDialog {
    Q_OBJECT
public:
    explicit CPassword(QWidget* parent = nullptr);
    ~CPassword() override;

    [[nodiscard]] CPasswordModel& Model() { return m_model; }
    // Fills the window from the model (done by Run; the screenshots call it directly).
    void Prepare();
    // Runs the prompt modally.
    [[nodiscard]] CPasswordModel::Result Run();

    [[nodiscard]] QComboBox* KeyList() const { return m_keys; }
    [[nodiscard]] QLineEdit* PasswordEdit() const { return m_password; }
    [[nodiscard]] QPushButton* QuitButton() const { return m_quit; }

    // The results of exec(): OK, Cancel, and 3 for Quit.
    static constexpr int kQuitResult = 3;

    // OK: the typed password goes to the model (and is wiped from the edit).
    void accept() override;
    void done(int result) override;

private:
    CPasswordModel m_model;
    QLabel* m_picture = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_keyLabel = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QComboBox* m_keys = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_quit = nullptr;
};

// Overwrites a line edit's text with "0"s before it is cleared, so that the typed password
// does not stay in the edit's buffer.
void WipeLineEdit(QLineEdit* edit);
// The UTF-8 text of a line edit for a password; the intermediate copies are wiped.
[[nodiscard]] std::string TakeLineEditText(QLineEdit* edit);

} // namespace krel
