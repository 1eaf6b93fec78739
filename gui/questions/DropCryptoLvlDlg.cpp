/*
 * Sets up the drop-encryption question as a timed question dialog: its model kind, dialog id,
 * caption, question text and the two button labels, the refusing one listed first; everything else
 * comes from CTimedQuestionDialog.
 */
#include "gui/questions/DropCryptoLvlDlg.h"

#include "gui/shared/GuiIds.h"

namespace krel {

CDropCryptoLvlDlg::CDropCryptoLvlDlg(QWidget* parent, AnswerSink sink, UiClock& clock)
    : CTimedQuestionDialog(
          CTimedQuestionModel::kDropEncryption,
          {kDialogDropQuestion, "Krel - Unprotected contact",
           "A contact who does not use Krel has joined this conversation. To talk with this "
           "contact, encryption must be disabled for the whole conversation.\n\n"
           "Do you want to disable encryption?",
           "&No, do not disable encryption", "&Yes, disable encryption (no security)"},
          parent, std::move(sink), clock) {}

} // namespace krel
