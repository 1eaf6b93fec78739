#include "foundation/GuiGlue.h"

#include "foundation/AnswerEvents.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/GuiEventHandler.h"
#include "foundation/GuiQuestion.h"
#include "platform/ThreadId.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace krel {
namespace {

using namespace std::chrono_literals;

// Counts live payloads, so that a test sees each one freed exactly once.
std::atomic<int> g_livePayloads{0};
std::atomic<int> g_madePayloads{0};
struct CountedPayload : GuiPayload {
    CountedPayload() {
        ++g_livePayloads;
        ++g_madePayloads;
    }
    ~CountedPayload() override { --g_livePayloads; }
};

// The global dispatcher and the shutting-down flag belong to one test at a time.
class GlueTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetGuiDispatcher(nullptr);
        ClearShuttingDown();
        g_livePayloads = 0;
        g_madePayloads = 0;
    }
    void TearDown() override {
        SetGuiDispatcher(nullptr);
        ClearShuttingDown();
        EXPECT_EQ(g_livePayloads.load(), 0) << "a payload was leaked or freed twice";
    }
};

// Records what it receives and answers questions as told (or keeps them unanswered).
class RecordingHandler : public CGuiEventHandler {
public:
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<GuiQuestion> questions;
    std::optional<Answer> answer; // nothing: keep the questions unanswered
    std::condition_variable changed;

    void OnStatusText(const std::string& text) override { Add("status:" + text); }
    void OnNotification(const Notice& notice) override {
        Add("notice:" + std::to_string(notice.kind) + ":" + notice.text);
    }
    void OnQuestion(GuiMessage, const GuiQuestion& question) override {
        {
            std::lock_guard guard(lock);
            questions.push_back(question);
        }
        changed.notify_all();
        if (answer) {
            EXPECT_TRUE(AnswerQuestion(question, *answer));
        }
    }
    intptr_t OnOtherSent(GuiMessage message, uint64_t wParam, GuiPayload*) override {
        Add("sent:" + std::to_string(static_cast<unsigned>(message)) + ":" +
            std::to_string(wParam));
        return static_cast<intptr_t>(wParam) * 2;
    }
    void Add(std::string line) {
        {
            std::lock_guard guard(lock);
            lines.push_back(std::move(line));
        }
        changed.notify_all();
    }
    bool WaitForQuestions(std::size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return questions.size() >= count; });
    }
};

// A thread that plays the interface: attaches the handler to a queue and runs it.
class InterfaceThread {
public:
    explicit InterfaceThread(CGuiEventHandler& handler) {
        std::promise<void> attached;
        m_thread = std::thread([&] {
            queue.Attach(handler);
            attached.set_value();
            queue.Run();
            queue.Detach();
        });
        attached.get_future().wait();
        SetGuiDispatcher(&queue);
    }
    ~InterfaceThread() {
        queue.Quit();
        m_thread.join();
        SetGuiDispatcher(nullptr);
    }
    CGuiMessageQueue queue;

private:
    std::thread m_thread;
};

TEST_F(GlueTest, AnswerEventNames) {
    struct Case {
        Answer answer;
        const char* prefix;
        uint32_t id;
        const char* name;
    };
    const Case cases[] = {
        {Answer::Accept, "PluginEvent", 0x1A2B, "AcceptPluginEvent00001a2b"},
        {Answer::Deny, "PluginEvent", 0x1A2B, "DenyPluginEvent00001a2b"},
        {Answer::Other, "PluginEvent", 0x1A2B, "OtherPluginEvent00001a2b"},
        {Answer::Other2, "PluginEvent", 0x1A2B, "Other2PluginEvent00001a2b"},
        {Answer::Accept, "AddPublicKey", 0xFFFFFFFF, "AcceptAddPublicKeyffffffff"},
        {Answer::Deny, "DropCryptoLvlEvent", 7, "DenyDropCryptoLvlEvent00000007"},
        {Answer::Other2, "KrelFtpEvent", 0, "Other2KrelFtpEvent00000000"},
        {Answer::Other, "", 0xabc, "Other00000abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnswerEventName(c.answer, c.prefix, c.id), c.name);
}

TEST_F(GlueTest, SignallingNeedsAnExistingEventAndProbingLeavesItUnsignalled) {
    EXPECT_FALSE(AnswerAccept("PluginEvent", 0x1A2B));
    EXPECT_FALSE(AnswerDeny("PluginEvent", 0x1A2B, true));
    auto events = CAnswerEvents::Create("PluginEvent", 0x1A2B);
    ASSERT_TRUE(events);
    EXPECT_TRUE(AnswerOther("PluginEvent", 0x1A2B, true)); // probe only
    EXPECT_FALSE(events->Wait(0ms, {})) << "a probe must not signal";
    // Two answers: the first in wait order comes first, each resets on its own.
    EXPECT_TRUE(AnswerOther2("PluginEvent", 0x1A2B));
    EXPECT_TRUE(AnswerDeny("PluginEvent", 0x1A2B));
    EXPECT_EQ(events->Wait(0ms, {}), Answer::Deny);
    EXPECT_EQ(events->Wait(0ms, {}), Answer::Other2);
    EXPECT_FALSE(events->Wait(0ms, {}));
    events.reset();
    EXPECT_FALSE(AnswerAccept("PluginEvent", 0x1A2B)) << "closed events are gone";
}

TEST_F(GlueTest, AWorkerAsksAndTheInterfaceThreadAnswers) {
    RecordingHandler handler;
    handler.answer = Answer::Other;
    InterfaceThread gui(handler);
    std::atomic<uint32_t> workerId{0};
    const int result = std::async(std::launch::async, [&] {
                           workerId = CurrentThreadId();
                           auto record = std::make_shared<PluginQuestionRecord>();
                           record->text = "Trust this card?";
                           return ShowPluginMessageBox(record);
                       }).get();
    EXPECT_EQ(result, 2);
    ASSERT_EQ(handler.questions.size(), 1u);
    const GuiQuestion& asked = handler.questions[0];
    EXPECT_EQ(asked.prefix, "PluginEvent");
    EXPECT_EQ(asked.id, workerId.load());
    auto record = std::dynamic_pointer_cast<PluginQuestionRecord>(asked.details);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, "Trust this card?");
}

TEST_F(GlueTest, KeyQuestionAnswers) {
    // Each answer reaches the asker; the question keeps its details until it is answered.
    for (const Answer answer : {Answer::Accept, Answer::Deny, Answer::Other, Answer::Other2}) {
        RecordingHandler handler;
        handler.answer = answer;
        CSyncGuiDispatcher dispatcher(&handler);
        SetGuiDispatcher(&dispatcher);
        const QuestionResult result = AskAddPublicKey(std::make_shared<CountedPayload>());
        EXPECT_EQ(result.outcome, QuestionOutcome::Answered) << AnswerWord(answer);
        EXPECT_EQ(result.answer, answer) << AnswerWord(answer);
        ASSERT_EQ(handler.questions.size(), 1u);
        EXPECT_EQ(handler.questions[0].prefix, kAddPublicKeyPrefix);
        EXPECT_EQ(handler.questions[0].answerAfter, 45s);
        EXPECT_EQ(handler.questions[0].timeoutAnswer, Answer::Deny);
        handler.questions.clear(); // frees the key clone
    }
    EXPECT_EQ(g_livePayloads.load(), 0);
}

TEST_F(GlueTest, QuestionsNobodySeesTakeTheirTimeOutAnswerAtOnce) {
    // No dispatcher at all, then a queue without a receiver: nothing is shown, nothing waits.
    CGuiMessageQueue detached;
    for (CGuiDispatcher* dispatcher :
         {static_cast<CGuiDispatcher*>(nullptr), static_cast<CGuiDispatcher*>(&detached)}) {
        SetGuiDispatcher(dispatcher);
        EXPECT_NE(AskAddPublicKey(std::make_shared<CountedPayload>()).outcome,
                  QuestionOutcome::Answered)
            << "a failed post must not count as an answer";
        EXPECT_TRUE(AskDropCryptoLevel()) << "the drop question keeps encryption";
        EXPECT_FALSE(AskFileTransfer(nullptr));
        EXPECT_EQ(ShowPluginMessageBox(std::make_shared<PluginQuestionRecord>()), -1);
    }
    // A handler that does not show questions answers the time-out answer itself.
    CGuiEventHandler plain;
    CSyncGuiDispatcher dispatcher(&plain);
    SetGuiDispatcher(&dispatcher);
    EXPECT_EQ(AskAddPublicKey(std::make_shared<CountedPayload>()).answer, Answer::Deny);
    EXPECT_TRUE(AskDropCryptoLevel());
    EXPECT_FALSE(AskFileTransfer(nullptr));
    EXPECT_EQ(ShowPluginMessageBox(std::make_shared<PluginQuestionRecord>()), 1);
}

TEST_F(GlueTest, ShutDownAnswersEveryWaitingQuestionWithinHalfASecond) {
    RecordingHandler handler; // never answers
    InterfaceThread gui(handler);
    std::atomic<int> keys{-1}; // the outcome of the key question
    std::atomic<int> plugin{-2};
    std::atomic<int> drop{-1};
    std::atomic<int> transfer{-1};
    std::vector<std::thread> askers;
    askers.emplace_back([&] {
        keys = static_cast<int>(AskAddPublicKey(std::make_shared<CountedPayload>()).outcome);
    });
    askers.emplace_back(
        [&] { plugin = ShowPluginMessageBox(std::make_shared<PluginQuestionRecord>()); });
    askers.emplace_back([&] { drop = AskDropCryptoLevel(); });
    askers.emplace_back([&] { transfer = AskFileTransfer(nullptr); });
    ASSERT_TRUE(handler.WaitForQuestions(4));

    const auto start = std::chrono::steady_clock::now();
    SetShuttingDown();
    for (std::thread& asker : askers)
        asker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(keys.load(), static_cast<int>(QuestionOutcome::ShutDown))
        << "the key question ends unanswered";
    EXPECT_EQ(plugin.load(), -1);
    EXPECT_EQ(drop.load(), 1) << "the drop question keeps encryption";
    EXPECT_EQ(transfer.load(), 0);
    // Nothing is posted any more; questions asked now do not wait.
    EXPECT_EQ(AskAddPublicKey(nullptr).outcome, QuestionOutcome::ShutDown);
    PostStatusText("dropped");
    handler.questions.clear();
}

TEST_F(GlueTest, ThePluginRecordOutlivesAnAskerThatGaveUp) {
    // The asker leaves (shut-down) while its question is still queued; the interface reads the
    // record afterwards. The record is shared, so this is no use after free.
    RecordingHandler handler;
    CGuiMessageQueue queue;
    queue.Attach(handler); // this thread is the interface; it does not drain yet
    SetGuiDispatcher(&queue);
    std::thread asker([] {
        auto record = std::make_shared<PluginQuestionRecord>();
        record->text = "still readable";
        EXPECT_EQ(ShowPluginMessageBox(record), -1);
    });
    while (queue.PendingCount() == 0)
        std::this_thread::yield();
    queue.OnShutdown(); // ends nothing by itself: the flag does
    SetShuttingDown();
    asker.join();
    EXPECT_EQ(queue.DispatchPending(), 1u);
    ASSERT_EQ(handler.questions.size(), 1u);
    auto record = std::dynamic_pointer_cast<PluginQuestionRecord>(handler.questions[0].details);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, "still readable");
    EXPECT_FALSE(AnswerQuestion(handler.questions[0], Answer::Accept)) << "nobody waits any more";
    queue.Detach();
}

TEST_F(GlueTest, EveryPayloadIsFreedExactlyOnce) {
    const auto post = [](CGuiDispatcher& dispatcher) {
        GuiEnvelope envelope;
        envelope.message = GuiMessage::XferIconUpdate;
        envelope.payload = std::make_unique<CountedPayload>();
        return dispatcher.Post(std::move(envelope));
    };
    CGuiEventHandler handler;
    {
        // Failed posts: no receiver; after detaching; after shut-down of the queue.
        CGuiMessageQueue queue;
        EXPECT_FALSE(post(queue));
        queue.Attach(handler);
        EXPECT_TRUE(post(queue));
        EXPECT_TRUE(post(queue));
        EXPECT_EQ(queue.DispatchPending(), 2u); // delivered, then freed
        EXPECT_TRUE(post(queue));
        queue.Detach(); // queued but never delivered: freed by the detach
        EXPECT_FALSE(post(queue));
        queue.Attach(handler);
        EXPECT_TRUE(post(queue)); // freed with the queue
    }
    {
        CSyncGuiDispatcher sync;
        EXPECT_FALSE(post(sync));
        sync.SetReceiver(&handler);
        EXPECT_TRUE(post(sync));
        sync.OnShutdown();
        EXPECT_FALSE(post(sync));
    }
    // The glue's own posts without a dispatcher.
    EXPECT_FALSE(PostToGui(GuiMessage::XferIconRemove, 1, std::make_unique<CountedPayload>()));
    EXPECT_EQ(g_madePayloads.load(), 10);
    EXPECT_EQ(g_livePayloads.load(), 0);
}

TEST_F(GlueTest, SendsRunOnTheInterfaceThreadAndFailOnceShutDownBegins) {
    RecordingHandler handler;
    CGuiMessageQueue queue;
    EXPECT_FALSE(queue.Send(GuiMessage::KeyUsed, 1, nullptr)) << "no receiver";
    queue.Attach(handler);
    SetGuiDispatcher(&queue);
    // On the interface's thread: directly.
    EXPECT_EQ(SendToGui(GuiMessage::KeyUsed, 21, nullptr), 42);
    // From a worker: blocks until the interface's thread handles it.
    auto worker =
        std::async(std::launch::async, [] { return SendToGui(GuiMessage::StoreKey, 5, nullptr); });
    while (queue.PendingCount() == 0)
        std::this_thread::yield();
    EXPECT_EQ(worker.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(queue.DispatchPending(), 1u);
    EXPECT_EQ(worker.get(), 10);
    // A send still waiting when shut-down begins is released and never delivered: the
    // interface's thread may be the one that is stopping the services.
    auto waiting =
        std::async(std::launch::async, [] { return SendToGui(GuiMessage::StoreKey, 6, nullptr); });
    while (queue.PendingCount() == 0)
        std::this_thread::yield();
    SetShuttingDown();
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(queue.DispatchPending(), 1u);
    EXPECT_FALSE(SendToGui(GuiMessage::KeyUsed, 1, nullptr)) << "direct sends fail too";
    std::lock_guard guard(handler.lock);
    EXPECT_EQ(handler.lines, (std::vector<std::string>{"sent:32787:21", "sent:32795:5"}));
    queue.Detach();
}

TEST_F(GlueTest, EventsReachTheHandlerInOrderAndStopAtShutDown) {
    RecordingHandler handler;
    CGuiMessageQueue queue;
    queue.Attach(handler);
    int wakeUps = 0;
    queue.SetWakeUp([&] { ++wakeUps; });
    SetGuiDispatcher(&queue);
    PostStatusText("one");
    PostNotification(2, "Encrypted:\nbob@example.com");
    LogConnected("10.0.0.1:1863", "SOCKS", "MSN");
    EXPECT_EQ(wakeUps, 3);
    EXPECT_EQ(queue.DispatchPending(), 3u);
    SetShuttingDown();
    PostStatusText("late");
    EXPECT_EQ(queue.DispatchPending(), 0u);
    EXPECT_EQ(handler.lines, (std::vector<std::string>{
                                 "status:one", "notice:2:Encrypted:\nbob@example.com",
                                 "status:Connected to 10.0.0.1:1863 using SOCKS (Service: MSN)"}));
    queue.Detach();
}

TEST_F(GlueTest, TrayTrafficPostsOncePerQuietSpellAndNothingWithoutAWindow) {
    struct TrayHandler : CGuiEventHandler {
        std::vector<int> states;
        void OnTrayState(int state) override { states.push_back(state); }
    } handler;
    CGuiMessageQueue queue;
    queue.Attach(handler);
    SetGuiDispatcher(&queue);

    // No window shows the tray: nothing is posted, not even a connection's start.
    SetTrayWatched(false);
    PostTrayIconState(kTrayConnectionStarted);
    for (int i = 0; i < 1000; ++i)
        NoteTrayTraffic(kTrayClientToServer);
    EXPECT_EQ(queue.PendingCount(), 0u);
    EXPECT_EQ(TakeTrayTraffic(), 0u);

    // With a window: the first note posts, the rest of the spell only notes.
    SetTrayWatched(true);
    PostTrayIconState(kTrayConnectionStarted);
    for (int i = 0; i < 1000; ++i) {
        NoteTrayTraffic(kTrayClientToServer);
        NoteTrayTraffic(kTrayServerToClient);
    }
    EXPECT_EQ(queue.DispatchPending(), 2u);
    EXPECT_EQ(handler.states, (std::vector<int>{kTrayConnectionStarted, kTrayClientToServer}));
    EXPECT_EQ(TakeTrayTraffic(), kTrayTrafficClientToServer | kTrayTrafficServerToClient);
    EXPECT_EQ(TakeTrayTraffic(), 0u);
    // Traffic between the last take and the end of the watch keeps the timer going.
    NoteTrayTraffic(kTrayServerToClient);
    EXPECT_FALSE(EndTrayTrafficWatch());
    EXPECT_EQ(TakeTrayTraffic(), kTrayTrafficServerToClient);
    EXPECT_TRUE(EndTrayTrafficWatch());
    EXPECT_EQ(queue.PendingCount(), 0u);
    // A new spell posts again.
    NoteTrayTraffic(kTrayServerToClient);
    EXPECT_EQ(queue.DispatchPending(), 1u);
    EXPECT_EQ(handler.states.back(), kTrayServerToClient);
    SetTrayWatched(false);
    queue.Detach();
}

TEST_F(GlueTest, ClientProtocolModeOnlyGrows) {
    ResetClientProtocolMode();
    EXPECT_EQ(GetClientProtocolMode(), 1);
    RecordClientProtocolMode(3);
    RecordClientProtocolMode(2);
    EXPECT_EQ(GetClientProtocolMode(), 3);
    ResetClientProtocolMode();
}

} // namespace
} // namespace krel
