#pragma once

// The question about a key of a key file that has the identifier of a stored key but other key
// material (CKeyringPrompt::AskKeyConflict): a modal warning box with the question, which
// shows both keys' fingerprints, and its two buttons. "Keep the stored key" is the default
// button and the answer of Escape and of closing the box; only "Replace it" replaces.

#include "crypto/KrelDoc.h"

#include <QMessageBox>

class QPushButton;

namespace krel {

class CKeyConflictBox : public QMessageBox {
    Q_OBJECT
public:
    CKeyConflictBox(const CKeyringPrompt::KeyConflictQuestion& question, QWidget* parent = nullptr);

    // The answer once the box has ended (Keep until then).
    [[nodiscard]] CKeyringPrompt::ConflictAnswer Answer() const;
    [[nodiscard]] QPushButton* KeepButton() const { return m_keep; }
    [[nodiscard]] QPushButton* ReplaceButton() const { return m_replace; }

private:
    QPushButton* m_keep = nullptr;
    QPushButton* m_replace = nullptr;
};

} // namespace krel
