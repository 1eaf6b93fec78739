/*
 * Checks that key messages reach the interface only through the installed dispatcher. KeyInterface
 * records what arrives: password requests by the key's e-mail, and stored keys by taking over the
 * key the payload owns. The test installs a dispatcher over that interface, sends both messages,
 * then removes the dispatcher and expects both sends to report false with nothing new arriving.
 */
#include "crypto/GuiKeyGlue.h"

#include "KeyTestSupport.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/GuiEventHandler.h"
#include "foundation/GuiQuestion.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

// An interface that takes the keys it is given.
class KeyInterface : public CGuiEventHandler {
public:
    std::vector<std::unique_ptr<CAbstractAsymKey>> stored;
    std::vector<std::string> passwordAsked;

protected:
    intptr_t OnOtherSent(GuiMessage message, uint64_t, GuiPayload* argument) override {
        if (message == GuiMessage::AskKeyPassword) {
            // A payload of any other type is recorded as "?", so a wrong payload still fails the
            // comparison below.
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
    EXPECT_TRUE(SendPasswordNeeded(*key));
    EXPECT_EQ(ui.passwordAsked, std::vector<std::string>{"bob@example.com"});
    EXPECT_TRUE(SendUpdateKey(*key));
    ASSERT_EQ(ui.stored.size(), 1u);
    // Equal hashes show the stored object carries the sent key's material.
    EXPECT_EQ(ui.stored[0]->GetHash(), key->GetHash());

    // Without an interface nothing is sent.
    SetGuiDispatcher(nullptr);
    EXPECT_FALSE(SendPasswordNeeded(*key));
    EXPECT_FALSE(SendUpdateKey(*key));
    // Still one: the sends without a dispatcher reached nothing.
    EXPECT_EQ(ui.stored.size(), 1u);
}

} // namespace
} // namespace krel
