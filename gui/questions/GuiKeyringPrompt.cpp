/*
 * Shows the keyring's error boxes, Yes/No questions, key-conflict box and password prompt over an
 * optional parent window, reporting each opening and closing to the modal counter when one is set.
 * Questions run only on the GUI thread and return their refusing answer elsewhere; errors from
 * another thread are queued to the application object.
 */
#include "gui/questions/GuiKeyringPrompt.h"

#include "foundation/ProgramVersion.h"
#include "gui/questions/KeyConflictBox.h"
#include "gui/shared/Password.h"
#include "gui/shared/QtMessageBoxes.h"

#include <QCoreApplication>
#include <QThread>

namespace krel {

namespace {

bool OnGuiThread() {
    // Without an application object there is no GUI thread, so every question is refused and
    // errors are dropped.
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

void CGuiKeyringPrompt::ShowError(const std::string& text, const std::string& caption) {
    QWidget* parent = m_parent.data();
    // Text and caption are copied into the lambda because it may run after the caller's strings
    // are gone.
    auto show = [this, parent, text, caption] {
        if (m_counter)
            m_counter(true);
        CQtMessageBoxes(parent).ShowError(text, caption);
        if (m_counter)
            m_counter(false);
    };
    if (OnGuiThread())
        show();
    else if (QCoreApplication::instance() != nullptr)
        QMetaObject::invokeMethod(QCoreApplication::instance(), show, Qt::QueuedConnection);
}

bool CGuiKeyringPrompt::AskYesNo(const std::string& text, const std::string& caption) {
    if (!OnGuiThread())
        return false;
    if (m_counter)
        m_counter(true);
    const bool yes = CQtMessageBoxes(m_parent.data()).AskYesNo(text, caption, true);
    if (m_counter)
        m_counter(false);
    return yes;
}

CKeyringPrompt::ConflictAnswer
CGuiKeyringPrompt::AskKeyConflict(const KeyConflictQuestion& question) {
    if (!OnGuiThread())
        return ConflictAnswer::Keep;
    CKeyConflictBox box(question, m_parent.data());
    if (m_counter)
        m_counter(true);
    (void)box.exec();
    if (m_counter)
        m_counter(false);
    // The exec result is ignored: the answer comes from the clicked button, Keep unless Replace
    // was clicked.
    return box.Answer();
}

CKeyringPrompt::PasswordAnswer
CGuiKeyringPrompt::AskPassword(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                               std::string& password, int& selected) {
    // Set first so that every answer but Ok leaves -1; the password is written only on Ok.
    selected = -1;
    if (!OnGuiThread())
        return PasswordAnswer::Cancel;
    CPassword prompt(m_parent.data());
    prompt.Model().SetHeading(kShortVersionText);
    for (const auto& key : keys)
        prompt.Model().AddKey(*key);
    if (m_counter)
        m_counter(true);
    const CPasswordModel::Result result = prompt.Run();
    if (m_counter)
        m_counter(false);
    switch (result) {
    case CPasswordModel::Result::Ok:
        password = prompt.Model().TakePassword();
        selected = prompt.Model().SelectedIndex();
        return PasswordAnswer::Ok;
    case CPasswordModel::Result::Quit:
        return PasswordAnswer::Quit;
    case CPasswordModel::Result::Cancel:
        break;
    }
    return PasswordAnswer::Cancel;
}

} // namespace krel
