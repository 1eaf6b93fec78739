#pragma once

// The interface of the program while it has no window: it drains the glue's queue on the main
// thread and turns everything meant for the user into a line on standard error and in the log
// file (<log folder>/KrelLite-MSN.log, private, opened at the first line), each prefixed with
// the local time. Where the user would be asked about a peer's key (the keyring's policy,
// crypto/KeyPolicy.h, decides the rest), and for every other question, the question's time-out
// answer holds. The keyring's questions are answered No, a key file's key that collides with a
// stored one keeps the stored key, and its password prompt is cancelled (only keys without a
// password open); each says so in a line, and its errors become log lines. Tasks of the application
// object (InterfaceTask) run here. Keys that a key manager plug-in announces or withdraws (a
// certificate put in or taken out of a store) join or leave the keyring, with a line each.

#include "crypto/KrelDoc.h"
#include "foundation/GuiEventHandler.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace krel {

// A piece of work for the interface's thread, posted by the application object.
inline constexpr GuiMessage kInterfaceTaskMessage = static_cast<GuiMessage>(0x8040);
struct InterfaceTask : GuiPayload {
    explicit InterfaceTask(std::function<void()> r) : run(std::move(r)) {}
    std::function<void()> run;
};

class CHeadlessInterface : public CGuiEventHandler, public CKeyringPrompt {
public:
    CHeadlessInterface() = default;
    ~CHeadlessInterface() override;
    CHeadlessInterface(const CHeadlessInterface&) = delete;
    CHeadlessInterface& operator=(const CHeadlessInterface&) = delete;

    // A line for the user, with the time prefix.
    void Print(const std::string& text);
    // A message box's text and caption, as lines on standard error only.
    static void PrintMessage(const std::string& text, const std::string& caption);
    // The keyring that key managers' keys join and leave. Set and cleared on the interface's
    // thread.
    void SetKeyring(CKrelDoc* keyring) { m_keyring = keyring; }

    // ---- CKeyringPrompt ----
    void ShowError(const std::string& text, const std::string& caption) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    ConflictAnswer AskKeyConflict(const KeyConflictQuestion& question) override;
    PasswordAnswer AskPassword(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                               std::string& password, int& selected) override;

protected:
    void OnStatusText(const std::string& text) override { Print(text); }
    void OnNotification(const Notice& notice) override;
    void OnAlert(const AlertEvent& alert) override;
    void OnQuestion(GuiMessage message, const GuiQuestion& question) override;
    void OnOtherPosted(GuiEnvelope& envelope) override;
    intptr_t OnOtherSent(GuiMessage message, uint64_t wParam, GuiPayload* argument) override;

private:
    CKrelDoc* m_keyring = nullptr;
    std::FILE* m_file = nullptr;
    bool m_fileTried = false;
};

// One line of a text that may hold line breaks (notices are written for balloons).
std::string OneLine(std::string text);

} // namespace krel
