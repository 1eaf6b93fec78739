#pragma once

// What the timed question boxes share as windows: the timer on the GUI clock, and answering
// once - by a button, by closing, or when the time runs out - after which the box stops its
// timer, tells the answer and closes (deleting itself unless told otherwise).

#include "foundation/GuiEvents.h"
#include "uikit/UiClock.h"

#include <QDialog>
#include <memory>
#include <optional>

namespace krel {

class CQuestionWindow : public QDialog {
    Q_OBJECT
public:
    // Whether the box deletes itself once its window is gone (default yes).
    void SetSelfDelete(bool selfDelete) { setAttribute(Qt::WA_DeleteOnClose, selfDelete); }

signals:
    // The answer given (an Answer as int), just before the box closes.
    void answered(int answer);

protected:
    CQuestionWindow(QWidget* parent, UiClock& clock);
    ~CQuestionWindow() override;

    // Starts the repeating timer of the box's model.
    void StartTimer(int tickMs);
    // Closes the box once its model has answered (after a button).
    void FinishIfAnswered();

    // The model's tick (and the window's refresh), its closing answer, and its answer.
    virtual void TickModel() = 0;
    virtual void CloseModel() = 0;
    [[nodiscard]] virtual std::optional<Answer> GivenAnswer() const = 0;

    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Conclude();

    UiClock& m_clock;
    std::unique_ptr<UiTimer> m_timer;
    bool m_concluded = false;
};

} // namespace krel
