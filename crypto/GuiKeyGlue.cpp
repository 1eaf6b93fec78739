/*
 * Wraps key and key-view requests into glue payloads and sends them with SendToGui. An empty
 * reply, meaning nothing was delivered, always counts as failure; for the password ask and the
 * view operations only a reply of 1 counts as success.
 */
#include "crypto/GuiKeyGlue.h"

#include "foundation/GuiGlue.h"
#include "foundation/GuiQuestion.h"

namespace krel {

bool SendPasswordNeeded(const CAbstractAsymKey& key) {
    // Passed by reference, since the sender waits while the handler uses it.
    KeyReference argument(key);
    const std::optional<intptr_t> result = SendToGui(GuiMessage::AskKeyPassword, 0, &argument);
    return result.value_or(0) == 1;
}

bool SendUpdateKey(const CAbstractAsymKey& key) {
    // The clone belongs to the payload, and the handler may take it.
    KeyPayload argument(key.Clone());
    return SendToGui(GuiMessage::StoreKey, 0, &argument).has_value();
}

CKrelView* SendCreateKeyView() {
    KeyViewPayload argument;
    const std::optional<intptr_t> result = SendToGui(GuiMessage::CreateKeyView, 0, &argument);
    // The handler writes the new view into the payload; it is returned only with a reply of 1.
    return result.value_or(0) == 1 ? argument.view : nullptr;
}

bool SendAddKeyView(CKrelView* view) {
    KeyViewPayload argument;
    argument.view = view;
    return SendToGui(GuiMessage::AddKeyView, 0, &argument).value_or(0) == 1;
}

bool SendRemoveKeyView(CKrelView* view) {
    KeyViewPayload argument;
    argument.view = view;
    return SendToGui(GuiMessage::RemoveKeyView, 0, &argument).value_or(0) == 1;
}

} // namespace krel
