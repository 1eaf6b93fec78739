/*
 * Translates posted envelopes into calls on the typed virtuals, choosing by message kind and
 * reading the payload through envelope.As<T>(). The four question kinds share OnQuestion; any
 * other kind goes to OnOtherPosted, and every sent message goes to OnOtherSent.
 */
#include "foundation/GuiEventHandler.h"

#include "foundation/GuiQuestion.h"

namespace krel {

void CGuiEventHandler::OnQuestion(GuiMessage, const GuiQuestion& question) {
    (void)AnswerQuestion(question, question.timeoutAnswer);
}

void CGuiEventHandler::OnPosted(GuiEnvelope& envelope) {
    // Each case returns after its handler; when As yields null the message is dropped without
    // falling through to OnOtherPosted.
    switch (envelope.message) {
    case GuiMessage::StatusText:
        if (const auto* text = envelope.As<TextEvent>())
            OnStatusText(text->text);
        return;
    case GuiMessage::TrayState:
        if (const auto* state = envelope.As<TrayStateEvent>())
            OnTrayState(state->state);
        return;
    case GuiMessage::ShowTrayIcon:
        if (const auto* show = envelope.As<ShowTrayIconEvent>())
            OnShowTrayIcon(show->show);
        return;
    case GuiMessage::Notification:
        if (const auto* notice = envelope.As<Notice>())
            OnNotification(*notice);
        return;
    case GuiMessage::Alert:
        if (const auto* alert = envelope.As<AlertEvent>())
            OnAlert(*alert);
        return;
    case GuiMessage::SessionUpdated:
        if (const auto* session = envelope.As<SessionSnapshot>())
            OnSessionUpdated(*session);
        return;
    case GuiMessage::SessionRemoved:
        if (const auto* removed = envelope.As<SessionRemovedEvent>())
            OnSessionRemoved(removed->sessionId);
        return;
    case GuiMessage::UpdateCheckResult:
        if (const auto* result = envelope.As<UpdateCheckResultEvent>())
            OnUpdateCheckResult(*result);
        return;
    case GuiMessage::OpenKeyFile:
        // A key-file path arrives as a TextEvent, the same payload type that status text uses.
        if (const auto* path = envelope.As<TextEvent>())
            OnOpenKeyFile(path->text);
        return;
    case GuiMessage::AskAddPublicKey:
    case GuiMessage::AskDropCryptoLevel:
    case GuiMessage::AskPluginQuestion:
    case GuiMessage::AskFileTransfer:
        if (const auto* question = envelope.As<GuiQuestion>())
            OnQuestion(envelope.message, *question);
        return;
    default:
        OnOtherPosted(envelope);
        return;
    }
}

intptr_t CGuiEventHandler::OnSent(GuiMessage message, uint64_t wParam, GuiPayload* argument) {
    // Every sent message goes to OnOtherSent; no kind is handled here.
    return OnOtherSent(message, wParam, argument);
}

} // namespace krel
