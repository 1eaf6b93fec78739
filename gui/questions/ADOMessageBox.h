#pragma once

// The timed question box about a received public key (dialog 593) or a plug-in's question
// (dialog 595): a modeless window over CADOMessageBoxModel. Its 100 ms timer runs on the GUI
// clock; it answers once (a button, closing, or the time-out), then closes and, unless told
// otherwise, deletes itself.
//
//   auto* box = new CADOMessageBox(mainWindow);
//   box->Model().SetEventId(question.id);
//   box->Model().SetKeyQuestion(keyQuestion);   // text, caption, icon, check box
//   box->Start();   // shows it

#include "gui/questions/QuestionBoxModels.h"
#include "gui/questions/QuestionWindow.h"
#include "gui/shared/GuiIds.h"
#include "uikit/UiClock.h"

#include <array>
#include <memory>

class QCheckBox;
class QIcon;
class QLabel;
class QProgressBar;
class QPushButton;

namespace krel {

class CADOMessageBox : public CQuestionWindow {
    Q_OBJECT
public:
    using Button = CADOMessageBoxModel::Button;

    explicit CADOMessageBox(QWidget* parent = nullptr, int dialogId = kDialogKeyQuestion,
                            AnswerSink sink = AnswerEventSink(), UiClock& clock = DefaultUiClock());
    ~CADOMessageBox() override;

    [[nodiscard]] CADOMessageBoxModel& Model() { return m_model; }
    // Takes the model's set-up into the window, starts the timer and shows the box.
    void Start();

    [[nodiscard]] QPushButton* ButtonWidget(Button button) const;
    [[nodiscard]] QProgressBar* ProgressBar() const { return m_progress; }
    [[nodiscard]] QCheckBox* DeleteOldKeysBox() const { return m_deleteOldKeys; }

protected:
    void TickModel() override;
    void CloseModel() override { m_model.Close(); }
    std::optional<Answer> GivenAnswer() const override { return m_model.GivenAnswer(); }

private:
    void Sync();

    CADOMessageBoxModel m_model;
    int m_dialogId;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QProgressBar* m_progress = nullptr;
    QCheckBox* m_deleteOldKeys = nullptr;
    std::array<QPushButton*, CADOMessageBoxModel::kButtonCount> m_buttons{};
};

// The button's own text (with its mnemonic), shown when no label replaces it.
[[nodiscard]] const char* DefaultButtonText(CADOMessageBox::Button button);

// The style's standard icon of a box icon.
[[nodiscard]] QIcon BoxIconImage(BoxIcon icon);

} // namespace krel
