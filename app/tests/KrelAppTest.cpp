#include "app/KrelApp.h"

#include "TempHome.h"
#include "foundation/InstanceClient.h"
#include "foundation/ProgramVersion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceChannelServer.h"
#include "platform/InstanceConversation.h"
#include "platform/StartupLock.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace krel {
namespace {

using namespace std::chrono_literals;
using Steps = std::vector<std::string>;

// Records every step the application object takes; runs a loop of posted tasks.
class RecordingParts : public CKrelAppParts {
public:
    // Each override only records its name, so a test sees which steps ran and in what order; none
    // of them fails unless a field below says so.
    void LoadLanguagePack() override { Record("LoadLanguagePack"); }
    void CreateSingletons() override { Record("CreateSingletons"); }
    // Records the command line's mode as a number, so that each command's place in the start shows
    // in the expected lists.
    CKrelCommandLine::ActionResult RunCommandLineAction(CKrelCommandLine& line) override {
        Record("RunCommandLineAction " + std::to_string(line.GetMode()));
        return m_actionResult;
    }
    // The file name is recorded only when one was given, which keeps the plain "CreateInterface"
    // of kFullStart for a start without one.
    bool CreateInterface(const CKrelCommandLine& line) override {
        Record("CreateInterface" + (line.FileName().empty() ? "" : " " + line.FileName()));
        return true;
    }
    // The gate, when set, runs on the thread that is starting and blocks it here, which is how
    // tests hold a start at the log-in.
    bool Login() override {
        Record("Login");
        if (m_loginGate)
            m_loginGate();
        return m_loginSucceeds;
    }
    void PublishInterface() override { Record("PublishInterface"); }
    void StartServices() override { Record("StartServices"); }
    // Runs posted tasks one by one until a quit; the lock is released while a task runs so that it
    // may post or quit itself. A quit wins over tasks still queued, and because m_quit is never
    // reset, a quit asked for before the loop starts ends it at once, which gives the
    // "RunMessageLoop", "LoopEnded" pair.
    void RunMessageLoop() override {
        Record("RunMessageLoop");
        std::unique_lock guard(m_loopLock);
        while (true) {
            m_loopChanged.wait(guard, [&] { return m_quit || !m_tasks.empty(); });
            if (m_quit)
                break;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            guard.unlock();
            task();
            guard.lock();
        }
        guard.unlock();
        Record("LoopEnded");
    }
    // Only sets the flag and wakes the loop and WaitForQuit; the signal number is ignored.
    void QuitMessageLoop(int signal) override {
        (void)signal;
        std::lock_guard guard(m_loopLock);
        m_quit = true;
        m_loopChanged.notify_all();
    }
    // Always accepts, so the application object never sees a refused post from these parts.
    bool PostToInterface(std::function<void()> task) override {
        std::lock_guard guard(m_loopLock);
        m_tasks.push_back(std::move(task));
        m_loopChanged.notify_all();
        return true;
    }
    void ActivateMainWindow() override { Record("ActivateMainWindow"); }
    void OpenKeyFile(const std::string& path) override { Record("OpenKeyFile " + path); }
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override {
        Record("ShowMessage " + caption + " " + std::to_string(static_cast<int>(icon)) + " " +
               text);
    }
    void BeginShutdown() override { Record("BeginShutdown"); }
    void StopServices() override { Record("StopServices"); }
    void DestroyInterface() override { Record("DestroyInterface"); }
    // The probe uses the dummy topic, so it only asks whether the service is still registered and
    // hands nothing over; the recorded suffix is what the expected lists check.
    std::string DestroySingletons() override {
        // The settings record the clean end here: a client waiting for the close must still
        // find the service.
        CInstanceConversation probe;
        const bool serving =
            probe.Connect(kInstanceService, kInstanceDummyTopic) == InstanceConnect::Accepted;
        Record(std::string("DestroySingletons") + (serving ? " (still serving)" : ""));
        return m_settingsNotSaved;
    }
    void UnloadLanguagePack() override { Record("UnloadLanguagePack"); }

    Steps Recorded() {
        std::lock_guard guard(m_lock);
        return m_steps;
    }
    // Waits until the program is asked to close (the interface's waits for the user end then).
    void WaitForQuit() {
        std::unique_lock guard(m_loopLock);
        m_loopChanged.wait(guard, [&] { return m_quit; });
    }
    // True as soon as the step is anywhere in the record, false after ten seconds without it, so a
    // hanging start fails the test instead of blocking it.
    bool WaitFor(const std::string& step) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, 10s, [&] {
            return std::find(m_steps.begin(), m_steps.end(), step) != m_steps.end();
        });
    }

    // Done lets the start go on after the command line's action; tests set another result to take
    // the failure path.
    CKrelCommandLine::ActionResult m_actionResult = CKrelCommandLine::ActionResult::Done;
    bool m_loginSucceeds = true;
    std::function<void()> m_loginGate;
    // What DestroySingletons says when the settings could not be written back.
    std::string m_settingsNotSaved;

private:
    // Takes m_lock only, not m_loopLock, so steps can be recorded from inside a running task or
    // from the log-in gate.
    void Record(std::string step) {
        std::lock_guard guard(m_lock);
        m_steps.push_back(std::move(step));
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    Steps m_steps;
    std::mutex m_loopLock;
    std::condition_variable m_loopChanged;
    std::deque<std::function<void()>> m_tasks;
    bool m_quit = false;
};

// A clock that moves only when slept.
class TickingClock : public CInstanceClock {
public:
    // Time starts at the clock's epoch and moves only by what SleepFor added, so Elapsed after a
    // run is the sum of all waits the application object asked for.
    TimePoint Now() const override { return TimePoint{} + m_elapsed.load(); }
    void SleepFor(std::chrono::milliseconds duration) override {
        m_elapsed = m_elapsed.load() + duration;
        ++m_sleeps;
    }
    std::chrono::milliseconds Elapsed() const { return m_elapsed; }
    int Sleeps() const { return m_sleeps; }

private:
    std::atomic<std::chrono::milliseconds> m_elapsed{0ms};
    std::atomic<int> m_sleeps{0};
};

// The first instance, running its loop on a thread of its own until it is closed.
class RunningApp {
public:
    // m_parts is declared before m_app, so the parts exist when the application object is given
    // them; the thread runs the whole Main with a copy of the words.
    explicit RunningApp(std::vector<std::string> words = {}) : m_app(m_parts) {
        m_thread = std::thread([this, words] { m_exitCode = m_app.Main(words); });
    }
    ~RunningApp() { Close(); }
    bool WaitRunning() { return m_parts.WaitFor("RunMessageLoop"); }
    // Safe to call twice: the destructor calls it again after a test closed the instance itself.
    void Close() {
        if (!m_thread.joinable())
            return;
        m_parts.QuitMessageLoop(0);
        m_thread.join();
    }
    RecordingParts& Parts() { return m_parts; }

private:
    RecordingParts m_parts;
    CKrelApp m_app;
    std::thread m_thread;
    int m_exitCode = -1;
};

// A start without words: mode 0 for the empty command line, no file name, and no loop, since these
// steps are what InitInstance alone runs.
const Steps kFullStart = {
    "LoadLanguagePack", "CreateSingletons", "RunCommandLineAction 0", "CreateInterface", "Login",
    "PublishInterface", "StartServices"};
// The end after a full start; the service still answers while the singletons go.
const Steps kFullEnd = {"BeginShutdown", "StopServices", "DestroyInterface",
                        "DestroySingletons (still serving)", "UnloadLanguagePack"};

Steps Join(std::initializer_list<Steps> parts) {
    Steps out;
    for (const Steps& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

using KrelAppTest = ::testsupport::TempHomeTest;

// InitInstance and ExitInstance are called without Run, so neither "RunMessageLoop" nor
// "LoopEnded" is expected between the start and the end.
TEST_F(KrelAppTest, StartUpAndShutDownFollowTheOrder) {
    RecordingParts parts;
    {
        CKrelApp app(parts);
        ASSERT_TRUE(app.InitInstance({}));
        // Registered: the service answers.
        CInstanceConversation probe;
        EXPECT_EQ(probe.Connect(kInstanceService, kInstanceDummyTopic), InstanceConnect::Accepted);
        app.ExitInstance();
        EXPECT_EQ(app.ExitCode(), 0);
    }
    EXPECT_EQ(parts.Recorded(), Join({kFullStart, kFullEnd}));
    // Unregistered once everything is gone.
    CInstanceConversation after;
    // The inner scope has destroyed the application object, so the service is checked after its
    // registration had to end.
    EXPECT_EQ(after.Connect(kInstanceService, kInstanceDummyTopic), InstanceConnect::NoServer);
}

// A non-empty answer of DestroySingletons turns a normal end into exit code 1 and a message with
// the Stop icon and the short version as caption.
TEST_F(KrelAppTest, SettingsThatCouldNotBeSavedAreSaidAndTheProgramEndsAsFailed) {
    RecordingParts parts;
    parts.m_settingsNotSaved = "The settings could not be saved.";
    {
        CKrelApp app(parts);
        ASSERT_TRUE(app.InitInstance({}));
        app.ExitInstance();
        EXPECT_EQ(app.ExitCode(), 1);
    }
    // Said after the settings went, while the service still answers a client waiting for the
    // close, as a failure.
    const std::string message = "ShowMessage " + std::string(kShortVersionText) + " " +
                                std::to_string(static_cast<int>(MessageIcon::Stop)) +
                                " The settings could not be saved.";
    EXPECT_EQ(parts.Recorded(),
              Join({kFullStart,
                    {"BeginShutdown", "StopServices", "DestroyInterface",
                     "DestroySingletons (still serving)", message, "UnloadLanguagePack"}}));
}

// Each command line is run with fresh parts; the expected lists show which steps its action needs
// before and after it.
TEST_F(KrelAppTest, EachCommandStartsAsFarAsItNeeds) {
    struct Case {
        std::vector<std::string> words;
        Steps steps;
        int exitCode;
    };
    const Steps wipeEnd = {"UnloadLanguagePack"};
    // A command that ran no interface ends without StopServices and DestroyInterface, but the
    // service still answers while the singletons go.
    const Steps commandEnd = {"BeginShutdown", "DestroySingletons (still serving)",
                              "UnloadLanguagePack"};
    // The numbers after "RunCommandLineAction" are the modes GetMode reports for these words; the
    // wipes run their action before CreateSingletons, the other commands after it.
    const Case cases[] = {
        // The wipes run before any program-wide object exists.
        {{"/WipeSettings"},
         {"LoadLanguagePack", "RunCommandLineAction 6", "UnloadLanguagePack"},
         0},
        {{"/WipeAll"}, {"LoadLanguagePack", "RunCommandLineAction 8", "UnloadLanguagePack"}, 0},
        // ... also when the interface is to start afterwards.
        {{"/WipeKeyring", "/ForceGUI"},
         Join({{"LoadLanguagePack", "RunCommandLineAction 5", "CreateSingletons", "CreateInterface",
                "Login", "PublishInterface", "StartServices", "RunMessageLoop", "LoopEnded"},
               kFullEnd}),
         0},
        {{"/gen-key"},
         Join({{"LoadLanguagePack", "CreateSingletons", "RunCommandLineAction 4"}, commandEnd}),
         0},
        {{"/gen-key", "/ForceGUI"},
         Join({{"LoadLanguagePack", "CreateSingletons", "RunCommandLineAction 4", "CreateInterface",
                "Login", "PublishInterface", "StartServices", "RunMessageLoop", "LoopEnded"},
               kFullEnd}),
         0},
        {{"/CloseExistingInstanceAndExit"},
         Join({{"LoadLanguagePack", "CreateSingletons", "RunCommandLineAction 3"}, commandEnd}),
         0},
        {{"/help"},
         {"LoadLanguagePack", "ShowMessage Krel 0 " + CKrelCommandLine::UsageText(false),
          "UnloadLanguagePack"},
         0},
        {{"/WipeLogs", "/WipeAll"},
         {"LoadLanguagePack", "ShowMessage Krel 2 " + CKrelCommandLine::UsageText(true),
          "UnloadLanguagePack"},
         2},
    };
    // Each word list is named in the trace by its first one or two words, so a failing case is
    // told apart in the output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        RecordingParts parts;
        CKrelApp app(parts);
        const bool run = app.InitInstance(c.words);
        // The quit is asked for before Run, so the sticky flag ends the loop at once and the case
        // does not block.
        if (run) {
            parts.QuitMessageLoop(0);
            app.Run();
        }
        app.ExitInstance();
        EXPECT_EQ(parts.Recorded(), c.steps);
        EXPECT_EQ(app.ExitCode(), c.exitCode);
    }
}

// A refused action shows the usage text with icon 2 and ends with code 2; a refused log-in ends
// with code 1 and skips StopServices, as the services never started, while DestroyInterface still
// runs.
TEST_F(KrelAppTest, FailedActionsAndLogInsEndTheStartInOrder) {
    {
        RecordingParts parts;
        parts.m_actionResult = CKrelCommandLine::ActionResult::UnknownKeyType;
        CKrelApp app(parts);
        EXPECT_FALSE(app.InitInstance({"/gen-key", "/key-type=RSA", "/key-size=4096"}));
        app.ExitInstance();
        EXPECT_EQ(parts.Recorded(),
                  (Steps{"LoadLanguagePack", "CreateSingletons", "RunCommandLineAction 4",
                         "ShowMessage Krel 2 " + CKrelCommandLine::UsageText(true), "BeginShutdown",
                         "DestroySingletons (still serving)", "UnloadLanguagePack"}));
        EXPECT_EQ(app.ExitCode(), 2);
    }
    {
        RecordingParts parts;
        parts.m_loginSucceeds = false;
        CKrelApp app(parts);
        EXPECT_FALSE(app.InitInstance({}));
        app.ExitInstance();
        EXPECT_EQ(parts.Recorded(),
                  (Steps{"LoadLanguagePack", "CreateSingletons", "RunCommandLineAction 0",
                         "CreateInterface", "Login", "BeginShutdown", "DestroyInterface",
                         "DestroySingletons (still serving)", "UnloadLanguagePack"}));
        EXPECT_EQ(app.ExitCode(), 1);
    }
}

// User files that cannot be kept end the start before anything was made or written.
TEST_F(KrelAppTest, FilesThatCannotBeKeptEndTheStartBeforeAnything) {
    // The storage check is given as an option and fails before any step but the language pack; the
    // following checks show that the service was never registered and the startup lock was not
    // kept.
    RecordingParts parts;
    CKrelApp app(parts, {.storageProblem = [] { return std::string("The store is broken."); }});
    EXPECT_FALSE(app.InitInstance({}));
    CInstanceConversation probe;
    EXPECT_EQ(probe.Connect(kInstanceService, kInstanceDummyTopic), InstanceConnect::NoServer);
    CStartupLock lock;
    // The test can take the lock only because the failed start left it free.
    EXPECT_EQ(lock.TryAcquire("KrelSingleInstanceMutex"), LockAttempt::Acquired);
    app.ExitInstance();
    EXPECT_EQ(app.ExitCode(), 1);
    EXPECT_EQ(parts.Recorded(),
              (Steps{"LoadLanguagePack", "ShowMessage Krel Lite-MSN 2.2.5 2 The store is broken.",
                     "UnloadLanguagePack"}));
}

// A close asked for while the user is asked to log in (another start, SetupGuide, or a
// termination signal): the interface stops waiting, start-up ends there, and shut-down runs.
TEST_F(KrelAppTest, ACloseDuringTheLogInEndsTheStartThere) {
    RecordingParts parts;
    // Login blocks until a close reaches QuitMessageLoop, standing for an interface waiting on the
    // user.
    parts.m_loginGate = [&] { parts.WaitForQuit(); };
    CKrelApp app(parts);
    int exitCode = -1;
    std::thread running([&] { exitCode = app.Main({}); });
    ASSERT_TRUE(parts.WaitFor("Login"));
    // The close comes from this thread through the instance service, as another start would send
    // it, while the first instance is still inside Login.
    EXPECT_EQ(CloseRunningInstance(), CloseOutcome::Closed);
    running.join();
    // A close during the log-in is a normal end (code 0), unlike a log-in that fails by itself
    // (code 1 above).
    EXPECT_EQ(exitCode, 0);
    // Neither the services nor the interface's loop ran.
    EXPECT_EQ(parts.Recorded(),
              (Steps{"LoadLanguagePack", "CreateSingletons", "RunCommandLineAction 0",
                     "CreateInterface", "Login", "BeginShutdown", "DestroyInterface",
                     "DestroySingletons (still serving)", "UnloadLanguagePack"}));
}

// A path handed over means the same file in both processes only when it is absolute, and a
// control character in it (a line break) could forge lines of the log: both are refused, and a
// start whose path holds one says so instead of handing it over.
TEST_F(KrelAppTest, HandedOverPathsAreAbsoluteAndPlain) {
    // The first instance must have reached its loop before anything is handed to it over the
    // service.
    RunningApp first;
    ASSERT_TRUE(first.WaitRunning());
    CInstanceConversation conversation;
    ASSERT_EQ(conversation.Connect(kInstanceService, kInstanceTopic), InstanceConnect::Accepted);
    // A relative path, a line break and an escape character are each refused by the running
    // instance; only the plain absolute path is taken and reaches OpenKeyFile.
    EXPECT_FALSE(conversation.Execute("relative/friend.kkf"));
    EXPECT_FALSE(conversation.Execute("/keys/a.kkf\n[01/01/2026 00:00:00] forged"));
    EXPECT_FALSE(conversation.Execute(std::string("/keys/\x1b[2Jb.kkf")));
    EXPECT_TRUE(conversation.Execute("/keys/plain.kkf"));
    ASSERT_TRUE(first.Parts().WaitFor("OpenKeyFile /keys/plain.kkf"));

    RecordingParts parts;
    CKrelApp second(parts);
    // A start whose own word holds a carriage return refuses it itself with icon 1 and exit code
    // 1, before handing anything over.
    EXPECT_FALSE(second.InitInstance({"/keys/c.kkf\rforged"}));
    second.ExitInstance();
    EXPECT_EQ(second.ExitCode(), 1);
    EXPECT_EQ(parts.Recorded(),
              (Steps{"LoadLanguagePack",
                     "ShowMessage Krel Lite-MSN 2.2.5 1 " + Text(kTextControlCharacterInPath),
                     "UnloadLanguagePack"}));
    // No refused path reached the first instance's steps in any form.
    for (const std::string& step : first.Parts().Recorded())
        EXPECT_EQ(step.find("forged"), std::string::npos) << step;
}

// A running instance that does not take a start's request (it hangs, or is too busy): the
// start says so and fails, instead of ending as if its request had been delivered.
TEST_F(KrelAppTest, ARequestThatWasNotTakenIsSaidAndTheStartFails) {
    // Something listens on the service's socket and never answers.
    const std::string path = InstanceSocketPath(kInstanceService);
    // The socket is bound at the service's path and listens with a backlog of four but never
    // accepts, so a connection is queued and never answered.
    ASSERT_FALSE(path.empty());
    CSocket hung(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = instance_channel::UnixAddress(path);
    ASSERT_EQ(::bind(hung.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(hung.Get(), 4), 0);

    RecordingParts parts;
    CKrelApp app(parts);
    EXPECT_FALSE(app.InitInstance({"/keys/friend.kkf"}));
    app.ExitInstance();
    EXPECT_EQ(app.ExitCode(), 1);
    // The start is still counted as a second instance, since it found a listener on the service.
    EXPECT_TRUE(app.IsSecondInstance());
    EXPECT_EQ(parts.Recorded(),
              (Steps{"LoadLanguagePack",
                     "ShowMessage Krel Lite-MSN 2.2.5 1 Krel Lite-MSN 2.2.5 is running but did "
                     "not take this start's request within 10 seconds. Nothing was handed over.",
                     "UnloadLanguagePack"}));
}

// The second start hands over its file and ends after the language pack, without any step of its
// own, and InitInstance returns false so it does not run.
TEST_F(KrelAppTest, ASecondStartHandsItsKeyFileToTheFirstAndEnds) {
    RunningApp first;
    ASSERT_TRUE(first.WaitRunning());

    RecordingParts parts;
    CKrelApp second(parts);
    EXPECT_FALSE(second.InitInstance({"relative/friend.kkf"}));
    second.ExitInstance();
    EXPECT_TRUE(second.IsSecondInstance());
    EXPECT_EQ(parts.Recorded(), (Steps{"LoadLanguagePack", "UnloadLanguagePack"}));

    // The path is absolute, as the first instance's own working folder is another.
    const std::string expected =
        "OpenKeyFile " + (std::filesystem::current_path() / "relative/friend.kkf").string();
    // The first instance is on another thread, so its step is waited for rather than read at once.
    ASSERT_TRUE(first.Parts().WaitFor(expected));
    // A start without a file brings the first one forward, silently when the versions agree.
    RecordingParts plain;
    // A third start without words only asks for the first one's activation; with equal versions it
    // shows no message.
    CKrelApp third(plain);
    EXPECT_FALSE(third.InitInstance({}));
    third.ExitInstance();
    EXPECT_EQ(plain.Recorded(), (Steps{"LoadLanguagePack", "UnloadLanguagePack"}));
    EXPECT_TRUE(first.Parts().WaitFor("ActivateMainWindow"));
}

// While the first instance is held at its log-in, requests of later starts are queued, not
// delivered; once it runs, they come after StartServices.
TEST_F(KrelAppTest, RequestsBeforeTheMainWindowWaitForItAndAreBounded) {
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = false;
    RecordingParts parts;
    parts.m_loginGate = [&] {
        std::unique_lock guard(gateLock);
        gateChanged.wait(guard, [&] { return open; });
    };
    CKrelApp app(parts);
    std::thread starting([&] {
        if (app.InitInstance({}))
            app.Run();
    });
    ASSERT_TRUE(parts.WaitFor("Login"));

    // While the first instance logs in, later starts hand over files: the first
    // kMaxPendingRequests requests are kept, the rest refused, so that those starts can say so.
    int taken = 0;
    int refused = 0;
    // Each accepted conversation queues two requests, an activation at Connect and a file at
    // Execute, so kMaxPendingRequests / 2 conversations fill the queue and the two after them are
    // refused at Connect.
    for (std::size_t i = 0; i < CKrelApp::kMaxPendingRequests / 2 + 2; ++i) {
        CInstanceConversation conversation;
        // Each Connect on the topic queues an activation as well; count the files.
        const InstanceConnect answer = conversation.Connect(kInstanceService, kInstanceTopic);
        if (answer == InstanceConnect::Refused) {
            ++refused;
            continue;
        }
        ASSERT_EQ(answer, InstanceConnect::Accepted);
        if (conversation.Execute("/keys/" + std::to_string(i) + ".kkf"))
            ++taken;
    }
    EXPECT_EQ(taken, static_cast<int>(CKrelApp::kMaxPendingRequests) / 2);
    EXPECT_EQ(refused, 2);
    // No file was delivered while Login still waits at the gate.
    for (const std::string& step : parts.Recorded())
        EXPECT_EQ(step.rfind("OpenKeyFile", 0), std::string::npos) << "delivered too early";
    {
        std::lock_guard guard(gateLock);
        open = true;
    }
    gateChanged.notify_all();
    // Opening the gate lets the start go on; the queued files come through the loop and the test
    // waits for one of them.
    ASSERT_TRUE(parts.WaitFor("OpenKeyFile /keys/7.kkf"));
    const Steps steps = parts.Recorded();
    const auto services = std::find(steps.begin(), steps.end(), "StartServices");
    const auto first = std::find(steps.begin(), steps.end(), "ActivateMainWindow");
    // The first activation from the queue follows StartServices, so queued requests meet a running
    // program.
    EXPECT_LT(services, first);
    // The quit ends the loop on the starting thread; ExitInstance is then called here after the
    // join.
    parts.QuitMessageLoop(0);
    starting.join();
    app.ExitInstance();
}

TEST_F(KrelAppTest, ADifferentRunningVersionIsNamed) {
    // A running instance of another version.
    class OtherVersion : public CInstanceChannelHandler {
    public:
        bool OnConnect(const std::string& topic) override { return topic == kInstanceTopic; }
        bool OnExecute(const std::string&, std::string) override { return false; }
        std::optional<std::string> OnRequest(const std::string&, const std::string& item) override {
            if (item == kInstanceVersionItem)
                return std::string("Krel Lite-MSN 2.1.0");
            return std::nullopt;
        }
    } other;
    CInstanceChannelServer server(kInstanceService, other);
    ASSERT_EQ(server.Register(), InstanceRegistration::Registered);

    RecordingParts parts;
    CKrelApp app(parts);
    // The start names the running version and its own in a message with icon 0, and hands nothing
    // over.
    EXPECT_FALSE(app.InitInstance({}));
    app.ExitInstance();
    EXPECT_EQ(parts.Recorded(),
              (Steps{"LoadLanguagePack",
                     "ShowMessage Krel Lite-MSN 2.2.5 0 Krel Lite-MSN 2.1.0 is already running. "
                     "Please close it before starting Krel Lite-MSN 2.2.5 again.",
                     "UnloadLanguagePack"}));
    EXPECT_TRUE(app.IsSecondInstance());
}

// The test holds the lock, and the injected clock counts waits: five tries with a 500 ms wait
// between each two make four sleeps and 2000 ms.
TEST_F(KrelAppTest, TheStartupLockIsTriedFiveTimesHalfASecondApart) {
    CStartupLock held;
    ASSERT_EQ(held.TryAcquire("KrelSingleInstanceMutex"), LockAttempt::Acquired);
    TickingClock clock;
    RecordingParts parts;
    CKrelApp app(parts, {.clock = &clock});
    EXPECT_FALSE(app.InitInstance({}));
    app.ExitInstance();
    EXPECT_TRUE(app.IsSecondInstance());
    EXPECT_EQ(clock.Sleeps(), 4);
    EXPECT_EQ(clock.Elapsed(), 2000ms);
    // A start that never gets the lock ends as a second instance without any message.
    EXPECT_EQ(parts.Recorded(), (Steps{"LoadLanguagePack", "UnloadLanguagePack"}));
}

// A server that accepts every connection but never goes stands for an instance that does not close
// when asked.
TEST_F(KrelAppTest, AWipeWaitsForTheRunningInstanceAndWipesNothingWhenItStays) {
    // An instance that accepts the close and never goes.
    class Stubborn : public CInstanceChannelHandler {
    public:
        bool OnConnect(const std::string&) override { return true; }
        bool OnExecute(const std::string&, std::string) override { return false; }
        std::optional<std::string> OnRequest(const std::string&, const std::string&) override {
            return std::nullopt;
        }
    } stubborn;
    CInstanceChannelServer server(kInstanceService, stubborn);
    ASSERT_EQ(server.Register(), InstanceRegistration::Registered);

    TickingClock clock;
    RecordingParts parts;
    CKrelApp app(parts, {.clock = &clock});
    EXPECT_FALSE(app.InitInstance({"/WipeAll"}));
    app.ExitInstance();
    EXPECT_EQ(app.ExitCode(), 1);
    // With the ticking clock the full 60-second wait passes without real time; the wipe then does
    // nothing, shows icon 2 and ends with code 1.
    EXPECT_GE(clock.Elapsed(), 60s);
    EXPECT_EQ(parts.Recorded(),
              (Steps{"LoadLanguagePack",
                     "ShowMessage Krel Lite-MSN 2.2.5 2 Krel Lite-MSN 2.2.5 did not close within "
                     "60 seconds. Nothing was changed.",
                     "UnloadLanguagePack"}));
}

TEST_F(KrelAppTest, AClosedInstanceRecordsItsEndBeforeItStopsAnswering) {
    RunningApp first;
    ASSERT_TRUE(first.WaitRunning());
    RecordingParts parts;
    CKrelApp closer(parts);
    EXPECT_FALSE(closer.InitInstance({"/CloseExistingInstanceAndExit"}));
    closer.ExitInstance();
    first.Close();
    // The first instance still answered while its settings recorded the clean end.
    EXPECT_EQ(first.Parts().Recorded(),
              Join({kFullStart, {"RunMessageLoop", "LoopEnded"}, kFullEnd}));
    EXPECT_FALSE(closer.IsSecondInstance());
}

} // namespace
} // namespace krel
