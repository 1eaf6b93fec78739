/*
 * Serves the GUI add-on plug-ins: a question box, modal runs of their dialogs and windows, and the
 * password policy check. Each call first asks whether it runs on the GUI thread. There it shows
 * the widget inside a local event loop or exec, with Modal(true) before and Modal(false) after.
 * Elsewhere the question box goes through ShowPluginMessageBox, the policy check uses only the
 * settings' verdict, and the modal runs return 0 without showing anything.
 */
#include "gui/mainwindow/KrelGUIImpl.h"

#include "foundation/GuiQuestion.h"
#include "foundation/PasswordPolicy.h"
#include "gui/questions/ADOMessageBox.h"
#include "gui/shared/MessageBoxes.h"
#include "gui/shared/QtMessageBoxes.h"
#include "platform/SecureWipe.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <array>
#include <memory>
#include <optional>
#include <string>

namespace krel {

namespace {

// This is false also when no application object exists, so every service then takes its
// other-thread path.
bool OnGuiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

using Button = CADOMessageBox::Button;
// The plug-in's labels in the record's order: Accept, Reject, Accept once, Reject permanently.
constexpr std::array<Button, 4> kRecordOrder = {Button::Accept, Button::Reject, Button::AcceptOnce,
                                                Button::RejectPermanently};

// Ends the loop when the watched window is hidden or destroyed.
class CloseWatcher : public QObject {
public:
    explicit CloseWatcher(QEventLoop& loop) : m_loop(loop) {}
    // It returns the base class's result, so the event still reaches the window and it hides or
    // closes as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide || event->type() == QEvent::Close)
            m_loop.quit();
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop& m_loop;
};

} // namespace

int CKrelGUIImpl::ShowMessageBox(QWidget* parent, std::string_view text, std::string_view caption,
                                 std::optional<std::string_view> acceptLabel,
                                 std::optional<std::string_view> rejectLabel,
                                 std::optional<std::string_view> acceptOnceLabel,
                                 std::optional<std::string_view> rejectAlwaysLabel, int style,
                                 int timeLimit, int buttonDelay) {
    // The labels are indexed like kRecordOrder. An absent label leaves that button's slot in the
    // record as it was made.
    const std::array<std::optional<std::string_view>, 4> labels = {
        acceptLabel, rejectLabel, acceptOnceLabel, rejectAlwaysLabel};
    auto record = std::make_shared<PluginQuestionRecord>();
    record->text = std::string(text);
    record->caption = std::string(caption);
    record->limit1 = timeLimit;
    record->limit2 = buttonDelay;
    record->style = style;
    // The record names a button by a label that is not empty: an empty label (keep the
    // button's own text) becomes that text.
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i])
            record->buttons[i] =
                labels[i]->empty() ? DefaultButtonText(kRecordOrder[i]) : std::string(*labels[i]);

    // From another thread the shared record is handed on, and that call's result is returned as it
    // is.
    if (!OnGuiThread())
        return ShowPluginMessageBox(std::move(record));

    // On the interface's thread: the box runs here, modally, and its answer comes back at once.
    std::optional<Answer> answer;
    // The QPointer turns null if the box is destroyed meanwhile. The callback writes into answer,
    // which lives until the box is deleted below.
    QPointer<CADOMessageBox> box = new CADOMessageBox(
        parent, kDialogPluginQuestion,
        [&answer](const std::string&, Answer given, uint32_t) { answer = given; });
    // The box is deleted at the end of this function, whether or not it answered.
    box->SetSelfDelete(false);
    box->setWindowModality(Qt::ApplicationModal);
    box->Model().SetEventName(kPluginEventPrefix);
    box->Model().SetPluginQuestion(*record);
    QEventLoop loop;
    QObject::connect(box, &CQuestionWindow::answered, &loop, &QEventLoop::quit);
    QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    Modal(true);
    box->Start();
    // The loop is skipped if Start already produced the answer or the box is already gone;
    // otherwise it runs until the answered signal or the box's destruction quits it.
    if (!answer && box != nullptr)
        (void)loop.exec();
    Modal(false);
    delete box.data();
    // -1 when the box ended without an answer; otherwise the Answer's integer value.
    return answer ? static_cast<int>(*answer) : -1;
}

bool CKrelGUIImpl::CheckPasswordPolicy(QWidget* window, std::string_view password) {
    // A local copy, so that it can be wiped before returning whichever branch runs.
    std::string typed(password);
    bool passes = false;
    if (OnGuiThread()) {
        CQtMessageBoxes boxes(window);
        // Qualified so that it calls the free function with the boxes, not this static member of
        // the same name.
        passes = ::krel::CheckPasswordPolicy(boxes, typed);
    } else {
        // No boxes can be shown here, so a verdict that would ask the user counts as a refusal.
        passes = EvaluatePasswordPolicy(typed, PasswordPolicy::FromSettings()).kind ==
                 PasswordVerdict::Kind::Accepted;
    }
    SecureWipeText(typed);
    return passes;
}

int CKrelGUIImpl::RunModalDialog(QDialog* dialog) {
    if (dialog == nullptr || !OnGuiThread())
        return 0;
    Modal(true);
    // The modal count stays raised for exactly as long as exec runs, and the dialog's result code
    // is returned.
    const int result = dialog->exec();
    Modal(false);
    return result;
}

int CKrelGUIImpl::RunModalWindow(QWidget* window) {
    if (window == nullptr || !OnGuiThread())
        return 0;
    // A dialog gets exec and its result code; any other window runs the loop below and gives 0.
    if (auto* dialog = qobject_cast<QDialog*>(window))
        return RunModalDialog(dialog);
    QEventLoop loop;
    CloseWatcher watcher(loop);
    // It guards the removal below in case the window is deleted while the loop runs.
    QPointer<QWidget> watched = window;
    window->installEventFilter(&watcher);
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    Modal(true);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    // A quit that comes before exec does not end a later exec, so a window that is already hidden
    // again is not waited for.
    if (window->isVisible())
        (void)loop.exec();
    Modal(false);
    if (watched != nullptr)
        watched->removeEventFilter(&watcher);
    return 0;
}

} // namespace krel
