#pragma once

// The window shared by the two timed yes/no questions (the drop-encryption question and the
// unencrypted file-transfer question): icon, text, progress bar, OK and Cancel, over a
// CTimedQuestionModel whose 500 ms timer runs on the GUI clock. Modeless; it answers once,
// closes, and deletes itself.

#include "gui/questions/QuestionBoxModels.h"
#include "gui/questions/QuestionWindow.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace krel {

class CTimedQuestionDialog : public CQuestionWindow {
    Q_OBJECT
public:
    [[nodiscard]] CTimedQuestionModel& Model() { return m_model; }
    // Starts the timer and shows the box.
    void Start();
    // A paragraph under the question's text (what the question is about).
    void AddDetails(const std::string& text);

    [[nodiscard]] QPushButton* OkButton() const { return m_ok; }
    [[nodiscard]] QPushButton* CancelButton() const { return m_cancel; }
    [[nodiscard]] QProgressBar* ProgressBar() const { return m_progress; }

protected:
    struct Texts {
        int dialogId;
        const char* caption;
        const char* text;
        const char* ok;
        const char* cancel;
    };
    CTimedQuestionDialog(const CTimedQuestionModel::Kind& kind, const Texts& texts, QWidget* parent,
                         AnswerSink sink, UiClock& clock);
    ~CTimedQuestionDialog() override;
    void TickModel() override;
    void CloseModel() override { m_model.Close(); }
    std::optional<Answer> GivenAnswer() const override { return m_model.GivenAnswer(); }

private:
    void Sync();

    CTimedQuestionModel m_model;
    QLabel* m_text = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace krel
