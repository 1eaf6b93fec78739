/*
 * Fakes for the main window's logic: a tray shell that keeps icons by id, and a window that logs
 * each request and answers boxes, password prompts and questions from queues the test fills
 * beforehand. Every question is answered inside the Show call itself, so the logic sees its answer
 * before that call returns. MainFrameTest builds the keyring on the window's scripted prompt, then
 * the model with the manual clock, and links the model back to the window. It then attaches the
 * tray and makes the dispatcher, with the model as its receiver, the global one. Its destructor
 * undoes the global settings.
 */
#pragma once
// A main window that records what the logic asks of it and answers from a script, and a
// fixture with a fresh KREL_HOME, the settings, a keyring and the main window's logic attached
// to a synchronous glue (every post and send is handled at once on the test's thread).

#include "crypto/tests/KeyringTestSupport.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/GuiGlue.h"
#include "foundation/GuiQuestion.h"
#include "gui/mainwindow/MainFrameModel.h"
#include "uikit/UiClock.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace krel::test {

// The notification area: icons by id, each call recorded.
class RecordingTrayShell : public CTrayShell {
public:
    struct Icon {
        int resource;
        std::string tip;
    };
    // The call is logged even when it fails; a second add under an existing id returns false and
    // leaves the first icon and its tip unchanged.
    bool AddIcon(uint32_t id, int resource, const std::string& tip) override {
        calls.push_back("add " + std::to_string(id) + " " + std::to_string(resource));
        if (icons.contains(id))
            return false;
        icons[id] = {resource, tip};
        return true;
    }
    // A null tip keeps the stored tip and changes only the resource; an unknown id is logged and
    // returns false.
    bool ModifyIcon(uint32_t id, int resource, const std::string* tip) override {
        calls.push_back("modify " + std::to_string(id) + " " + std::to_string(resource));
        auto it = icons.find(id);
        if (it == icons.end())
            return false;
        it->second.resource = resource;
        if (tip != nullptr)
            it->second.tip = *tip;
        return true;
    }
    bool DeleteIcon(uint32_t id) override {
        calls.push_back("delete " + std::to_string(id));
        // erase returns how many entries went, so deleting an absent id gives false.
        return icons.erase(id) == 1;
    }
    // Gives 0 while the main icon is absent, for example before it is added or after it is
    // deleted.
    int MainResource() const {
        auto it = icons.find(kTrayMainIconId);
        return it == icons.end() ? 0 : it->second.resource;
    }
    std::map<uint32_t, Icon> icons;
    std::vector<std::string> calls;
};

class FakeFrameUi : public CMainFrameUi {
public:
    struct Box {
        std::string text;
        std::string caption;
        BoxIcon icon;
        BoxButtons buttons;
        bool defaultNo;
    };
    struct KeyQuestion {
        std::string text;
        std::string caption;
        bool warningIcon;
        bool hasStored;
        bool mismatch;
    };

    void ShowMainWindow() override {
        visible = true;
        log.push_back("show");
    }
    // For example, a normal rectangle at 10,20 of 800 by 600, maximised, logs "place 10,20 800x600
    // maximised".
    void PlaceMainWindow(const WindowPlacement& p) override {
        log.push_back("place " + std::to_string(p.normal.left) + "," +
                      std::to_string(p.normal.top) + " " + std::to_string(p.normal.Width()) + "x" +
                      std::to_string(p.normal.Height()) + (p.maximised ? " maximised" : ""));
        placement = p;
    }
    // Returns the last placement passed in, or nullopt until PlaceMainWindow is first called.
    std::optional<WindowPlacement> MainWindowPlacement() const override { return placement; }
    UiRect WorkAreaAround(const UiRect&) const override { return workArea; }
    void HideMainWindow() override {
        visible = false;
        log.push_back("hide");
    }
    void MinimizeMainWindow() override { log.push_back("minimize"); }
    bool IsMainWindowVisible() const override { return visible; }
    bool IsTrayAvailable() const override { return trayAvailable; }
    void SetStayOnTop(bool on) override { log.push_back(on ? "on top" : "not on top"); }
    void TrackTrayMenu() override { log.push_back("tray menu"); }
    void SetFileMenuExitItem(bool present) override {
        log.push_back(present ? "exit item" : "no exit item");
    }
    void SetStatusText(const std::string& text) override { status.push_back(text); }
    void SetInfoBarLink(const std::string& link) override { infoBarLink = link; }
    void ShowInfoBar(bool show) override { log.push_back(show ? "info bar" : "no info bar"); }
    void ShowBalloon(const BalloonRequest& balloon) override { balloons.push_back(balloon); }
    void PlaySound(const std::string& file) override { sounds.push_back(file); }
    void UpdateSession(const SessionSnapshot& session) override {
        log.push_back("session " + std::to_string(session.sessionId));
    }
    void RemoveSession(uint64_t id) override { log.push_back("removed " + std::to_string(id)); }
    void RebuildTrayMenu() override { log.push_back("tray menu rebuilt"); }

    // An Ok box always returns true without taking from the script. A Yes/No box takes the front
    // of yesNo, and returns false once the script is empty: with yesNo {true, false}, three
    // questions get true, false, false. The model's ModalCount at that moment is recorded, or -1
    // when no model is linked.
    bool ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                 BoxButtons buttons, bool defaultNo) override {
        boxes.push_back({text, caption, icon, buttons, defaultNo});
        modalCountsInBoxes.push_back(model != nullptr ? model->ModalCount() : -1);
        if (buttons == BoxButtons::Ok)
            return true;
        if (yesNo.empty())
            return false;
        const bool answer = yesNo.front();
        yesNo.pop_front();
        return answer;
    }
    void ShowAlert(const AlertEvent& alert) override { log.push_back("alert " + alert.text); }
    // mismatch is recorded as the opposite of OffersDeleteOldKeys. The question is answered at
    // once with keyQuestionAnswer.
    void ShowKeyQuestion(const GuiQuestion& question, const PeerKeyQuestion& keyQuestion) override {
        keyQuestions.push_back({keyQuestion.text, keyQuestion.caption, keyQuestion.warning,
                                keyQuestion.stored != nullptr, !keyQuestion.OffersDeleteOldKeys()});
        (void)AnswerQuestion(question, keyQuestionAnswer);
    }
    // Plug-in questions always get Answer::Other.
    void ShowPluginQuestion(const GuiQuestion& question,
                            const PluginQuestionRecord& record) override {
        log.push_back("plug-in question " + record.text);
        (void)AnswerQuestion(question, Answer::Other);
    }
    // Drop and transfer questions take their own timeout answer, as if nobody answered in time.
    void ShowDropQuestion(const GuiQuestion& question) override {
        log.push_back("drop question");
        (void)AnswerQuestion(question, question.timeoutAnswer);
    }
    void ShowFileTransferQuestion(const GuiQuestion& question) override {
        log.push_back("transfer question");
        (void)AnswerQuestion(question, question.timeoutAnswer);
    }
    CKeyringPrompt& KeyringPrompt() override { return prompt; }
    // When the same buffer comes back after a password was typed, records whether it is now empty
    // and its first bytes, as many as were typed, are zeros. For example, after "abc" those three
    // stored bytes must all be '\0'. A prompt on a new buffer, or one after a cancel, records
    // nothing.
    CKeyringPrompt::PasswordAnswer AskKeyPassword(const CAbstractAsymKey& key,
                                                  std::string& password) override {
        passwordPrompts.push_back(key.GetName());
        modalCountsInBoxes.push_back(model != nullptr ? model->ModalCount() : -1);
        // The buffer of the previous try: empty, and its bytes overwritten.
        if (passwordBuffer == &password && !lastTyped.empty())
            wipedBeforeNextTry.push_back(password.empty() &&
                                         std::string_view(password.data(), lastTyped.size()) ==
                                             std::string(lastTyped.size(), '\0'));
        passwordBuffer = &password;
        lastTyped.clear();
        // Once the queue runs out the prompt cancels. lastTyped stays empty, so the next prompt
        // skips the wipe check.
        if (keyPasswords.empty())
            return CKeyringPrompt::PasswordAnswer::Cancel;
        password = keyPasswords.front();
        lastTyped = password;
        keyPasswords.pop_front();
        return CKeyringPrompt::PasswordAnswer::Ok;
    }
    std::optional<std::string> ChooseKeyFileToOpen() override { return fileToOpen; }
    // Key list views are widgets: the widget tests show them.
    CKrelView* CreateKeyView(CKrelDoc&) override { return nullptr; }
    void AddKeyView(CKrelView&) override {}
    void RemoveKeyView(CKrelView&) override {}
    std::optional<std::string> ChooseKeyFileToSave() override { return fileToSave; }
    // Always reports 1 and keeps the service names it was given, so a test can check which names
    // the wizard received.
    int RunKeyWizard(CKrelDoc&, const std::vector<std::string>& serviceNames) override {
        log.push_back("wizard");
        wizardServices = serviceNames;
        modalCountsInBoxes.push_back(model != nullptr ? model->ModalCount() : -1);
        return 1;
    }
    // Returns settingsOk, which is false unless the test sets it.
    bool RunSettingsSheet(int page) override {
        log.push_back("settings " + std::to_string(page));
        modalCountsInBoxes.push_back(model != nullptr ? model->ModalCount() : -1);
        return settingsOk;
    }
    void ShowAbout(const std::string& text) override {
        log.push_back("about");
        aboutText = text;
        modalCountsInBoxes.push_back(model != nullptr ? model->ModalCount() : -1);
    }
    bool OpenHelpFile(const std::string& path) override {
        log.push_back("help " + path);
        return helpOpens;
    }
    void StartUpdateCheck() override { log.push_back("update check"); }
    void CycleFocus() override { log.push_back("focus"); }
    void SaveBarState() override { log.push_back("bar state saved"); }
    // The log line shows whether the shutting-down flag was already set when the window was
    // closed.
    void CloseForExit() override {
        log.push_back(IsShuttingDown() ? "closed after shut-down began" : "closed");
    }

    CMainFrameModel* model = nullptr;
    bool visible = false;
    bool trayAvailable = true;
    bool helpOpens = true;
    std::optional<WindowPlacement> placement; // none: never placed nor shown
    UiRect workArea{0, 0, 1024, 738};
    std::string aboutText;
    bool settingsOk = false;
    // Peer key questions are denied unless the test picks another answer.
    Answer keyQuestionAnswer = Answer::Deny;
    std::deque<bool> yesNo;
    std::deque<std::string> keyPasswords;
    std::optional<std::string> fileToOpen;
    std::optional<std::string> fileToSave;
    std::string* passwordBuffer = nullptr;
    std::string lastTyped;
    // Holds one entry for each repeated prompt on the same buffer, in order.
    std::vector<bool> wipedBeforeNextTry;
    std::string infoBarLink;
    std::vector<std::string> log;
    std::vector<std::string> wizardServices;
    std::vector<std::string> status;
    std::vector<std::string> sounds;
    std::vector<BalloonRequest> balloons;
    std::vector<Box> boxes;
    std::vector<KeyQuestion> keyQuestions;
    std::vector<std::string> passwordPrompts;
    // One shared list for boxes, password prompts, the wizard, the settings sheet and the about
    // box, in the order they are shown.
    std::vector<int> modalCountsInBoxes;
    // The keyring is built on this prompt, and KeyringPrompt returns this same object.
    ScriptedPrompt prompt;
};

// The main window's logic on a synchronous glue, with a keyring, a tray and a ticked clock.
// The core as the interface sees it: the listeners' suspension and the configured services.
struct FakeCore : CCoreCommands {
    // Only suspending and resuming services are recorded. The core never reports active
    // connections.
    void CloseSession(uint64_t) override {}
    void RebindListeners(bool) override {}
    void KeyAddressChanged(const std::string&) override {}
    bool HasActiveConnections() override { return false; }
    void SuspendServices() override { calls.push_back("suspend"); }
    void ResumeServices() override { calls.push_back("resume"); }
    std::vector<std::string> ServiceNames() override { return services; }
    std::vector<std::string> calls;
    std::vector<std::string> services;
};

class MainFrameTest : public KeyringTest {
protected:
    // ClearShuttingDown runs first, so a flag left over from an earlier test cannot change what
    // CloseForExit logs. The model is created before m_ui.model is set, so modal counts before
    // that point would read -1. The dispatcher gets its receiver before it is made global.
    MainFrameTest() {
        ClearShuttingDown();
        m_keyring = MakeKeyring(m_ui.prompt);
        CMainFrameModel::Options options;
        options.clock = &m_clock;
        // The lambda reads m_online when it is called, so a test can change it after construction.
        options.isOnline = [this] { return m_online; };
        options.stopGuiPlugins = [this] { m_ui.log.push_back("plug-ins stopped"); };
        m_model = std::make_unique<CMainFrameModel>(m_ui, std::move(options));
        m_ui.model = m_model.get();
        m_model->SetKeyring(m_keyring.get());
        m_model->AttachTray(&m_shell);
        m_dispatcher.SetReceiver(m_model.get());
        SetGuiDispatcher(&m_dispatcher);
    }
    // The global dispatcher is cleared before any member is destroyed, so nothing can reach the
    // dispatcher or model once they are gone.
    ~MainFrameTest() override {
        SetGuiDispatcher(nullptr);
        ClearShuttingDown();
    }

    // Members are destroyed in the reverse of this order. The window, tray and keyring are
    // declared before the model, so they outlive it, and the dispatcher goes first.
    CManualUiClock m_clock;
    bool m_online = false;
    FakeFrameUi m_ui;
    RecordingTrayShell m_shell;
    std::unique_ptr<CKrelDoc> m_keyring;
    std::unique_ptr<CMainFrameModel> m_model;
    CSyncGuiDispatcher m_dispatcher;
};

} // namespace krel::test
