/*
 * Turns the glue's messages and the keyring's prompts into timestamped lines without asking
 * anyone. Print is the one path for these lines: it writes each to standard error and appends it
 * to the log file. The log file is opened once, on the first call, and kept until destruction.
 * Questions take their own time-out answer, and the keyring's prompts decline. Posted interface
 * tasks run here. Key announcements from key managers change the keyring and log only when it
 * reports a change.
 */
#include "app/HeadlessInterface.h"

#include "crypto/GuiKeyGlue.h"
#include "crypto/KeyPolicy.h"
#include "foundation/GuiQuestion.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <chrono>
#include <ctime>

namespace krel {
namespace {

// "[%d/%m/%Y %H:%M:%S] " of the local time.
std::string TimePrefix() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    // strftime returns the count written without the terminator, so the string holds exactly the
    // prefix; it returns 0 when the text does not fit, which would leave an empty prefix.
    const std::size_t n = std::strftime(buffer, sizeof buffer, "[%d/%m/%Y %H:%M:%S] ", &local);
    return std::string(buffer, n);
}

} // namespace

// Line breaks become spaces first, so runs of spaces are collapsed in one pass; for example "a\r\n
// b" becomes "a   b" and then "a b".
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::string out;
    for (const char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    return out;
}

CHeadlessInterface::~CHeadlessInterface() {
    if (m_file != nullptr)
        std::fclose(m_file);
}

void CHeadlessInterface::Print(const std::string& text) {
    const std::string line = TimePrefix() + text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // Opened at the first line, so that a run that says nothing (a wipe) leaves no file.
    if (!m_fileTried) {
        // Set before the open, so a folder that is empty or a file that fails to open is not
        // retried on every line; lines then reach standard error only.
        m_fileTried = true;
        const std::string folder = LogFolder();
        if (!folder.empty())
            m_file = OpenPrivateFileForAppend(folder + "/KrelLite-MSN.log");
    }
    if (m_file != nullptr) {
        std::fputs(line.c_str(), m_file);
        std::fflush(m_file);
    }
}

void CHeadlessInterface::PrintMessage(const std::string& text, const std::string& caption) {
    // A text that starts on a line of its own (the usage text) follows the caption directly.
    std::string message =
        caption.empty() ? text : caption + (text.starts_with('\n') ? ":" : ": ") + text;
    // Exactly one trailing newline is ensured; an empty caption and text print a bare newline.
    if (message.empty() || message.back() != '\n')
        message += '\n';
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
}

void CHeadlessInterface::OnNotification(const Notice& notice) {
    Print("Notice: " + OneLine(notice.text));
}

void CHeadlessInterface::OnAlert(const AlertEvent& alert) {
    Print(OneLine(alert.caption.empty() ? alert.text : alert.caption + ": " + alert.text));
}

void CHeadlessInterface::OnQuestion(GuiMessage message, const GuiQuestion& question) {
    if (message == GuiMessage::AskFileTransfer) {
        // Nobody can be asked: the question's own time-out answer (Deny) holds.
        (void)AnswerQuestion(question, question.timeoutAnswer);
        // The answer is already given; the details are only read for the line and may be null or
        // of another type, which gives the generic wording.
        const auto* offer = dynamic_cast<const FileTransferOffer*>(question.details.get());
        const std::string about = offer == nullptr
                                      ? std::string("A file")
                                      : "The file \"" + offer->fileName + "\" from " + offer->peer;
        Print(about + " cannot be sent encrypted and was refused: there is no window to ask "
                      "in (\"KrelFTPAsk\" 0 accepts such transfers).");
        return;
    }
    // Questions other than file transfers and peer keys keep the base handler's behaviour.
    if (message != GuiMessage::AskAddPublicKey) {
        CGuiEventHandler::OnQuestion(message, question);
        return;
    }
    // The keyring's policy asks only where the user must answer; without a window nobody can,
    // and the question's own time-out answer holds.
    const auto* keyQuestion = dynamic_cast<const PeerKeyQuestion*>(question.details.get());
    (void)AnswerQuestion(question, question.timeoutAnswer);
    const std::string about =
        keyQuestion != nullptr ? keyQuestion->About() : std::string("an unreadable key");
    Print("Public key of " + about +
          " refused: there is no window to ask in (\"NewKeyBehavior\" or "
          "\"ExistingKeyBehavior\" 1 accepts such keys).");
}

void CHeadlessInterface::OnOtherPosted(GuiEnvelope& envelope) {
    // Only application tasks are handled; every other unrecognised posted message is dropped.
    if (envelope.message != kInterfaceTaskMessage)
        return;
    // A task whose function is empty is skipped rather than called.
    if (auto* task = envelope.As<InterfaceTask>(); task != nullptr && task->run)
        task->run();
}

intptr_t CHeadlessInterface::OnOtherSent(GuiMessage message, uint64_t wParam,
                                         GuiPayload* argument) {
    const auto* reference = dynamic_cast<const KeyReference*>(argument);
    // Without a keyring, or with a payload that is not a key reference, the message changes
    // nothing.
    if (m_keyring == nullptr || reference == nullptr)
        return 0;
    const CAbstractAsymKey& key = reference->key;
    // A line is printed only when the keyring reports that it added or removed the key; wParam's
    // nonzero value is passed on as RemoveKey's flag.
    if (message == GuiMessage::KeyAdded && m_keyring->AddKeyCopy(key))
        Print("Key added: " + OneLine(key.GetDisplayName()));
    else if (message == GuiMessage::KeyRemoved && m_keyring->RemoveKey(key, wParam != 0))
        Print("Key removed: " + OneLine(key.GetDisplayName()));
    return 0;
}

void CHeadlessInterface::ShowError(const std::string& text, const std::string& caption) {
    Print(OneLine(caption.empty() ? text : caption + ": " + text));
}

bool CHeadlessInterface::AskYesNo(const std::string& text, const std::string& caption) {
    // The question is logged with its answer, and the caller always gets false.
    Print(OneLine((caption.empty() ? text : caption + ": " + text) + " - answered No"));
    return false;
}

CKeyringPrompt::ConflictAnswer
CHeadlessInterface::AskKeyConflict(const KeyConflictQuestion& question) {
    Print(OneLine(question.caption + ": " + question.text) +
          " - the stored key was kept: there is no window to ask in.");
    return ConflictAnswer::Keep;
}

CKeyringPrompt::PasswordAnswer
CHeadlessInterface::AskPassword(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                                std::string& password, int& selected) {
    (void)keys;
    // The password is cleared and no key is selected, so a caller that ignores the Cancel answer
    // still finds nothing to use.
    password.clear();
    selected = -1;
    return PasswordAnswer::Cancel;
}

} // namespace krel
