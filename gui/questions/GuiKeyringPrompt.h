#pragma once

// The keyring's questions and error boxes (CKeyringPrompt) on the desktop interface: the
// password prompt (CPassword) for the log-in loop, Yes/No questions and error boxes over a
// parent window. The keyring tells its errors on the thread that changed it: an error from
// another thread is shown later on the GUI thread, and a question from another thread (which
// the keyring never asks) is answered No / Cancel without waiting for the GUI thread.

#include "crypto/KrelDoc.h"

#include <QPointer>
#include <QWidget>

namespace krel {

class CGuiKeyringPrompt : public CKeyringPrompt {
public:
    explicit CGuiKeyringPrompt(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }
    // Around each dialog or box (the main window counts open modal dialogs).
    void SetModalCounter(std::function<void(bool open)> counter) { m_counter = std::move(counter); }

    void ShowError(const std::string& text, const std::string& caption) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    // The conflict box (CKeyConflictBox); Keep off the GUI thread.
    ConflictAnswer AskKeyConflict(const KeyConflictQuestion& question) override;
    PasswordAnswer AskPassword(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                               std::string& password, int& selected) override;

private:
    QPointer<QWidget> m_parent;
    std::function<void(bool)> m_counter;
};

} // namespace krel
