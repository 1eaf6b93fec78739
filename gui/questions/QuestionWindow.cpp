#include "gui/questions/QuestionWindow.h"

#include <QCloseEvent>

namespace krel {

CQuestionWindow::CQuestionWindow(QWidget* parent, UiClock& clock)
    : QDialog(parent), m_clock(clock) {
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
}

CQuestionWindow::~CQuestionWindow() = default;

void CQuestionWindow::StartTimer(int tickMs) {
    m_timer = m_clock.StartTimer(std::chrono::milliseconds(tickMs), [this] {
        TickModel();
        FinishIfAnswered();
    });
}

void CQuestionWindow::FinishIfAnswered() {
    if (!GivenAnswer())
        return;
    Conclude();
    close();
}

void CQuestionWindow::Conclude() {
    if (m_concluded)
        return;
    m_concluded = true;
    m_timer.reset();
    if (const auto answer = GivenAnswer())
        emit answered(static_cast<int>(*answer));
}

void CQuestionWindow::reject() {
    CloseModel();
    FinishIfAnswered();
}

void CQuestionWindow::closeEvent(QCloseEvent* event) {
    CloseModel();
    Conclude();
    // Not QDialog's closing, which would reject (and keep) a visible dialog: the box goes.
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): skipping QDialog's is the point
    QWidget::closeEvent(event);
}

} // namespace krel
