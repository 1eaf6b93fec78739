#include "crypto/GuiKeyGlue.h"

#include "KeyTestSupport.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/GuiEventHandler.h"
#include "foundation/GuiQuestion.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

// An interface that takes the keys it is given and answers as told.
class KeyInterface : public CGuiEventHandler {
public:
    Answer answer = Answer::Accept;
    std::vector<std::unique_ptr<CAbstractAsymKey>> offered;
    std::vector<std::unique_ptr<CAbstractAsymKey>> stored;
    std::vector<std::string> passwordAsked;

protected:
    void OnQuestion(GuiMessage message, const GuiQuestion& question) override {
        ASSERT_EQ(message, GuiMessage::AskAddPublicKey);
        auto clone = std::dynamic_pointer_cast<KeyPayload>(question.details);
        ASSERT_TRUE(clone && clone->key);
        offered.push_back(clone->key->Clone());
        EXPECT_TRUE(AnswerQuestion(question, answer));
    }
    intptr_t OnOtherSent(GuiMessage message, uint64_t, GuiPayload* argument) override {
        if (message == GuiMessage::AskKeyPassword) {
            auto* key = dynamic_cast<KeyReference*>(argument);
            passwordAsked.push_back(key != nullptr ? key->key.GetEmail() : "?");
            return 1;
        }
        if (message == GuiMessage::StoreKey)
            if (auto* copy = dynamic_cast<KeyPayload*>(argument))
                stored.push_back(std::move(copy->key));
        return 0;
    }
};

TEST(GuiKeyGlue, KeysReachTheInterfaceAsClonesOrReferences) {
    ClearShuttingDown();
    const auto key = test::MakePublicKey("rsa1024", "RSA", "bob@example.com");
    KeyInterface ui;
    CSyncGuiDispatcher dispatcher(&ui);
    SetGuiDispatcher(&dispatcher);
    EXPECT_TRUE(AskAddPublicKeyThroughGui(*key));
    ui.answer = Answer::Deny;
    EXPECT_FALSE(AskAddPublicKeyThroughGui(*key));
    ASSERT_EQ(ui.offered.size(), 2u);
    EXPECT_EQ(ui.offered[0]->GetHash(), key->GetHash());
    EXPECT_NE(ui.offered[0].get(), key.get());

    EXPECT_TRUE(SendPasswordNeeded(*key));
    EXPECT_EQ(ui.passwordAsked, std::vector<std::string>{"bob@example.com"});
    EXPECT_TRUE(SendUpdateKey(*key));
    ASSERT_EQ(ui.stored.size(), 1u);
    EXPECT_EQ(ui.stored[0]->GetHash(), key->GetHash());

    // Without an interface: the key is refused and nothing is sent.
    SetGuiDispatcher(nullptr);
    ui.answer = Answer::Accept;
    EXPECT_FALSE(AskAddPublicKeyThroughGui(*key));
    EXPECT_FALSE(SendPasswordNeeded(*key));
    EXPECT_FALSE(SendUpdateKey(*key));
    EXPECT_EQ(ui.offered.size(), 2u);
}

} // namespace
} // namespace krel
