/*
 * Sets up the unencrypted file-transfer question as a timed question dialog, and offers a helper
 * that creates, fills and shows one for a given question.
 */
#include "gui/questions/KrelFtpAskDlg.h"

#include "gui/shared/GuiIds.h"

namespace krel {

CKrelFtpAskDlg::CKrelFtpAskDlg(QWidget* parent, AnswerSink sink, UiClock& clock)
    : CTimedQuestionDialog(
          CTimedQuestionModel::kFileTransfer,
          {kDialogFileTransferQuestion, "Krel - Unencrypted file transfer",
           "This file transfer cannot be encrypted: the file would travel in clear over the "
           "network.\n\nDo you want to accept the unencrypted file transfer?",
           "&Accept", "&Reject"},
          parent, std::move(sink), clock) {}

// The box is created with new and returned after Start. Details are added only when the question
// carries a FileTransferOffer; otherwise the box shows just the standard text.
CKrelFtpAskDlg* ShowFileTransferQuestion(QWidget* parent, const GuiQuestion& question,
                                         AnswerSink sink, UiClock& clock) {
    auto* box = new CKrelFtpAskDlg(parent, std::move(sink), clock);
    box->Model().SetEventId(question.id);
    if (const auto* offer = dynamic_cast<const FileTransferOffer*>(question.details.get()))
        box->AddDetails(FileTransferOfferText(*offer));
    box->Start();
    return box;
}

} // namespace krel
