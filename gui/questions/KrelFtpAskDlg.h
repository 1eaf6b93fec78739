#pragma once

// The question whether to accept a file transfer that cannot be encrypted (dialog 583, event
// "KrelFtpEvent"): refused after 20 s and when the box is closed.

#include "gui/questions/TimedQuestionDialog.h"

namespace krel {

class CKrelFtpAskDlg : public CTimedQuestionDialog {
    Q_OBJECT
public:
    explicit CKrelFtpAskDlg(QWidget* parent = nullptr, AnswerSink sink = AnswerEventSink(),
                            UiClock& clock = DefaultUiClock());
};

// The core's file-transfer question (GuiMessage::AskFileTransfer) as a modeless box owned by
// the parent: its event id, the offer (a FileTransferOffer in the details) under the text, the
// timer started. The box answers the asking thread once and deletes itself.
CKrelFtpAskDlg* ShowFileTransferQuestion(QWidget* parent, const GuiQuestion& question,
                                         AnswerSink sink = AnswerEventSink(),
                                         UiClock& clock = DefaultUiClock());

} // namespace krel
