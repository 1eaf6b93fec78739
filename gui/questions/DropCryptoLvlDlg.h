#pragma once

// The question whether to disable encryption because a contact who joined the conversation
// does not run the system (dialog 596, event "DropCryptoLvlEvent"): "No" keeps encryption and
// is the default, also after 30 s and when the box is closed.

#include "gui/questions/TimedQuestionDialog.h"

namespace krel {

class CDropCryptoLvlDlg : public CTimedQuestionDialog {
    Q_OBJECT
public:
    explicit CDropCryptoLvlDlg(QWidget* parent = nullptr, AnswerSink sink = AnswerEventSink(),
                               UiClock& clock = DefaultUiClock());
};

} // namespace krel
