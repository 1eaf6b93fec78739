// The tray's state machine: open connections counted, traffic pictures held for 13 calls,
// bypass, transfer icons with their tips, hiding and showing.

#include "gui/mainwindow/Tray.h"

#include "FakeFrameUi.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using test::RecordingTrayShell;

class TrayTest : public ::testing::Test {
protected:
    TrayTest() { m_tray.SetWindow(&m_shell); }
    // Applies the codes in order and returns the picture shown after each.
    std::vector<int> Run(std::initializer_list<int> codes, bool bypass = false) {
        std::vector<int> shown;
        for (const int code : codes) {
            m_tray.SetState(code, bypass);
            shown.push_back(m_shell.MainResource());
        }
        return shown;
    }
    RecordingTrayShell m_shell;
    CTray m_tray;
};

TEST_F(TrayTest, TheMainIconStartsWithoutConnectionAndCountsOpenConnections) {
    EXPECT_EQ(m_shell.MainResource(), 501);
    EXPECT_EQ(m_shell.icons[kTrayMainIconId].tip, Text(kTextAppTitle));
    EXPECT_FALSE(m_tray.IsConnected());

    // Traffic before any connection changes nothing; then two connections open, one closes:
    // still "connections open"; the second closes: "no connection".
    EXPECT_EQ(Run({3, 4, 5, 0, 0, 1}), (std::vector<int>{501, 501, 501, 509, 509, 509}));
    EXPECT_EQ(m_tray.ConnectionCount(), 1);
    EXPECT_TRUE(m_tray.IsConnected());
    EXPECT_EQ(Run({1}), (std::vector<int>{501}));
    EXPECT_EQ(m_tray.ConnectionCount(), 0);
    EXPECT_EQ(Run({1}), (std::vector<int>{501})); // never below zero
    EXPECT_EQ(m_tray.ConnectionCount(), 0);
}

TEST_F(TrayTest, ATrafficPictureStaysThirteenCallsAndGoesOnTheFourteenth) {
    (void)Run({0});
    m_tray.SetState(4, false);
    EXPECT_EQ(m_shell.MainResource(), 505); // client to server
    for (int call = 1; call <= 13; ++call) {
        m_tray.SetState(5, false);
        ASSERT_EQ(m_shell.MainResource(), 505) << call;
    }
    m_tray.SetState(5, false);
    EXPECT_EQ(m_shell.MainResource(), 509);

    // Both directions, then only the one that goes on.
    EXPECT_EQ(Run({3, 4}), (std::vector<int>{507, 503}));
    for (int call = 0; call < 13; ++call)
        m_tray.SetState(4, false);
    EXPECT_EQ(m_shell.MainResource(), 505);
    // Every other state post counts as one of the calls; a new connection clears the counters.
    EXPECT_EQ(Run({3, 0, 5}), (std::vector<int>{503, 509, 509}));
}

TEST_F(TrayTest, BypassShowsItsPictureEvenWhenOneOfSeveralConnectionsCloses) {
    EXPECT_EQ(Run({0, 0, 4, 3}, true), (std::vector<int>{511, 511, 511, 511}));
    // One of two connections closes while encryption is bypassed: still the bypass picture.
    EXPECT_EQ(Run({1}, true), (std::vector<int>{511}));
    EXPECT_EQ(Run({1}, true), (std::vector<int>{501})); // the last one: no connection
    // Bypass switched off: the next connection shows its own picture.
    EXPECT_EQ(Run({0, 1}, false), (std::vector<int>{509, 501}));
}

TEST_F(TrayTest, ARefusedModifyIsRetriedAsAnAdd) {
    m_shell.icons.clear(); // the desktop's panel restarted
    m_tray.SetState(kTrayRefresh, false);
    EXPECT_EQ(m_shell.MainResource(), 501);
    EXPECT_EQ(m_shell.icons[kTrayMainIconId].tip, Text(kTextAppTitle));
}

TEST_F(TrayTest, TransferIconsHaveTheirKindsTip) {
    struct Case {
        int32_t code;
        int resource;
        std::string tip;
    };
    const Case cases[] = {
        {7, 515, Text(kTextTransferTip)},
        {(1 << 16) | 9, 513, Text(kTextEncryptedP2PTransferTip)},
        {(2 << 16) | 8, 516, Text(kTextP2PViaMSNTip)},
        {(2 << 16) | 10, 514, Text(kTextEncryptedP2PViaMSNTip)},
        {(3 << 16) | 7, 515, Text(kTextP2PTransferTip) + " (UDP)"},
        {(3 << 16) | 9, 513, Text(kTextEncryptedP2PTransferTip) + " (UDP)"},
        {(4 << 16) | 9, 513, Text(kTextAppTitle)},
        {5, 509, Text(kTextAppTitle)},
    };
    uint32_t id = 100;
    for (const Case& c : cases) {
        EXPECT_EQ(TrayIconResource(c.code), c.resource) << c.code;
        EXPECT_EQ(TrayTransferTip(c.code), c.tip) << c.code;
        m_tray.AddTransferIcon(c.code, id);
        EXPECT_EQ(m_shell.icons[id].resource, c.resource);
        EXPECT_EQ(m_shell.icons[id].tip, c.tip);
        ++id;
    }
    EXPECT_EQ(Text(kTextTransferTip), "Krel - Unencrypted file transfer");

    // An update changes the icon of the same id; removing it deletes that icon only.
    m_tray.AddTransferIcon(9, 100);
    EXPECT_EQ(m_shell.icons[100].resource, 513);
    EXPECT_EQ(m_tray.TransferIds().size(), std::size(cases));
    m_tray.RemoveTransferIcon(100);
    EXPECT_FALSE(m_shell.icons.contains(100));
    EXPECT_TRUE(m_shell.icons.contains(101));
    EXPECT_TRUE(m_shell.icons.contains(kTrayMainIconId));
}

TEST_F(TrayTest, HiddenTheTrayShowsNothingAndShownAgainTheMainIconReturns) {
    (void)Run({0, 4});
    m_tray.AddTransferIcon(9, 7);
    m_tray.SetShown(false);
    EXPECT_TRUE(m_shell.icons.empty());
    m_tray.SetState(3, false); // remembered, not shown
    m_tray.AddTransferIcon(10, 7);
    EXPECT_TRUE(m_shell.icons.empty());
    m_tray.SetShown(true);
    EXPECT_EQ(m_shell.icons.size(), 1u);
    EXPECT_EQ(m_shell.MainResource(), 503);
    m_tray.AddTransferIcon(10, 7); // its next update brings the transfer back
    EXPECT_EQ(m_shell.icons[7].resource, 514);
}

TEST_F(TrayTest, DestroyedTheTrayLeavesNoIcon) {
    RecordingTrayShell shell;
    {
        CTray tray;
        tray.SetWindow(&shell);
        tray.AddTransferIcon(7, 1);
        EXPECT_EQ(shell.icons.size(), 2u);
    }
    EXPECT_TRUE(shell.icons.empty());
}

} // namespace
} // namespace krel
