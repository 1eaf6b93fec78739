// The message object of an MSN connection's relay cycles: one kept from cycle to cycle while
// the connection is busy, let go when it sleeps holding much.

#include "msn/MSNSessionConnection.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace krel {
namespace {

// A connection that is never started: the test calls its hooks itself.
class IdleNotification : public CMSNSessionConnection {
public:
    IdleNotification() : CMSNSessionConnection(nullptr, CSocket()) {}
};

// A message of a class of its own (as a queued presence refresh is).
class CarriesMore : public CMSNMessage {};

CMSNMessage& AsMSN(std::unique_ptr<CMessage>& message) {
    return *AsMSNMessage(*message);
}

TEST(MSNCycleMessage, TheLastCyclesMessageIsHandedOutAgainEmptied) {
    IdleNotification connection;
    std::unique_ptr<CMessage> first = connection.CreateMessage();
    ASSERT_NE(AsMSNMessage(*first), nullptr);
    CMessage* const kept = first.get();
    AsMSN(first).SetCommandLine("CHG 1 NLN " + std::string(500, 'x'));
    AsMSN(first).SetPayload(std::string(2000, 'p'));
    AsMSN(first).SetFromServer(true);
    AsMSN(first).SetProtocol(15);
    connection.MessageDone(std::move(first));

    std::unique_ptr<CMessage> second = connection.CreateMessage();
    EXPECT_EQ(second.get(), kept);
    EXPECT_GE(AsMSN(second).HeldBytes(), 2500u); // with its blocks
    EXPECT_EQ(AsMSN(second).GetCommandLine(), "");
    EXPECT_EQ(AsMSN(second).GetCommand(), "");
    EXPECT_TRUE(AsMSN(second).Payload().IsEmpty());
    EXPECT_FALSE(AsMSN(second).FromServer());
    // The framing is the connection's (no protocol agreed yet: 8), not the last message's.
    EXPECT_EQ(AsMSN(second).GetProtocol(), 8);
    EXPECT_EQ(AsMSN(second).PayloadCap(), kMSNNotificationPayloadCap);

    // Held back while none is kept: a second message is a new one.
    std::unique_ptr<CMessage> third = connection.CreateMessage();
    EXPECT_NE(third.get(), kept);
}

TEST(MSNCycleMessage, OnlyAPlainMessageOfModestSizeIsKept) {
    const struct {
        const char* name;
        std::size_t payload;
        bool subclass;
        bool kept;
    } cases[] = {
        {"small", 100, false, true},
        {"a switchboard's largest", kMSNReceiveBytes, false, true},
        {"larger", CMSNSessionConnection::kKeptMessageBytes + 1, false, false},
        {"a class of its own", 100, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdleNotification connection;
        std::unique_ptr<CMessage> message;
        if (c.subclass)
            message = std::make_unique<CarriesMore>();
        else
            message = connection.CreateMessage();
        AsMSN(message).SetCommandLine("MSG 1 N 0");
        AsMSN(message).SetPayload(std::string(c.payload, 'p'));
        connection.MessageDone(std::move(message));
        // A kept message comes back with its blocks; a new one has none to speak of.
        std::unique_ptr<CMessage> next = connection.CreateMessage();
        EXPECT_EQ(AsMSN(next).HeldBytes() >= c.payload, c.kept);
        const CMessage& made = *next;
        EXPECT_EQ(typeid(made), typeid(CMSNMessage));
    }
}

// A connection that goes to sleep keeps its message only while its blocks are small: a
// thousand idle connections hold no payload blocks.
TEST(MSNCycleMessage, ASleepingConnectionLetsALargeMessageGo) {
    for (const std::size_t payload : {std::size_t{300}, std::size_t{5000}}) {
        SCOPED_TRACE(payload);
        IdleNotification connection;
        std::unique_ptr<CMessage> message = connection.CreateMessage();
        AsMSN(message).SetCommandLine("PNG");
        AsMSN(message).SetPayload(std::string(payload, 'p'));
        const bool small = AsMSN(message).HeldBytes() <= CMSNSessionConnection::kIdleMessageBytes;
        EXPECT_EQ(small, payload == 300);
        connection.MessageDone(std::move(message));
        connection.OnIdle();
        std::unique_ptr<CMessage> next = connection.CreateMessage();
        EXPECT_EQ(AsMSN(next).HeldBytes() >= payload, small);
    }
}

} // namespace
} // namespace krel
