// Balloon windows on a ticked clock.

#include "QtTestApp.h"
#include "uikit/CloseButton.h"
#include "uikit/HyperLinkButton.h"
#include "uikit/MyBar.h"
#include "uikit/QtUi.h"
#include "uikit/TBalloon.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

namespace krel {
namespace {

using namespace std::chrono_literals;

class BalloonWidget : public test::WidgetTest {
protected:
    void TearDown() override {
        CTBalloon::SetProtocolModeSource({});
        WidgetTest::TearDown();
        EXPECT_EQ(GlobalBalloonSlots().Mask(), 0u) << "a balloon kept its slot";
    }
    QPointer<CTBalloon> Make(const std::string& text, int delaySeconds = 3) {
        auto* b = new CTBalloon(nullptr, m_clock);
        b->SetText(text);
        b->SetDelay(delaySeconds);
        return b;
    }
    // Runs the clock until every balloon is gone.
    void RunOut() {
        m_clock.Advance(60s);
        Flush();
    }
};

TEST_F(BalloonWidget, SlidesInHoldsAndSlidesOutThenDeletesItself) {
    const UiRect work = DesktopWorkArea();
    QPointer<CTBalloon> b = Make("Secure conversation with alice@example.org");
    ASSERT_TRUE(b->Create());
    EXPECT_EQ(b->Slot(), 1);
    EXPECT_FALSE(b->isVisible()); // no height yet

    m_clock.Advance(30ms);
    ASSERT_TRUE(b->isVisible());
    EXPECT_EQ(b->geometry(), QRect(work.right - 196 - 180, work.bottom - 6, 180, 6));
    EXPECT_FALSE(b->isActiveWindow()); // shown without taking the focus

    m_clock.Advance(19 * 30ms); // full height after 20 ticks
    EXPECT_EQ(b->geometry(), QRect(work.right - 196 - 180, work.bottom - 116, 180, 116));
    m_clock.Advance(2999ms);
    EXPECT_EQ(b->height(), 116); // held for the display time
    m_clock.Advance(1ms);
    EXPECT_EQ(b->height(), 110); // closing
    EXPECT_EQ(b->Animation()->GetPhase(), CBalloonAnimation::Phase::Closing);

    m_clock.Advance(18 * 30ms);
    EXPECT_EQ(b->height(), 2);
    m_clock.Advance(30ms);
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(GlobalBalloonSlots().Mask(), 0u); // the slot is free again
    Flush();
    EXPECT_TRUE(b.isNull()); // it deleted itself
}

TEST_F(BalloonWidget, BalloonsStandSideBySideAndReuseFreedSlots) {
    const UiRect work = DesktopWorkArea();
    QPointer<CTBalloon> first = Make("one", 1), second = Make("two", 60);
    ASSERT_TRUE(first->Create());
    ASSERT_TRUE(second->Create());
    m_clock.Advance(600ms);
    EXPECT_EQ(second->Slot(), 2);
    EXPECT_EQ(second->geometry().right() + 1, first->geometry().left());

    m_clock.Advance(2s); // the first one closes and frees slot 1
    Flush();
    EXPECT_TRUE(first.isNull());
    QPointer<CTBalloon> third = Make("three");
    CTBalloon::SetProtocolModeSource([] { return 3; });
    ASSERT_TRUE(third->Create());
    EXPECT_EQ(third->Slot(), 1);
    m_clock.Advance(600ms);
    EXPECT_EQ(third->geometry().right() + 1, work.right - 180 - 48 - 16); // mode 3 stands 48 left
    RunOut();
}

TEST_F(BalloonWidget, TheOptionsLinkAsksTheOwnerOnceAndCloses) {
    QPointer<CTBalloon> b = Make("New version available", 30);
    b->SetURL("https://www.krel.example.org/lite-msn/");
    b->EnableOptionsLink();
    ASSERT_TRUE(b->Create());
    QSignalSpy options(b.data(), &CTBalloon::optionsRequested);
    m_clock.Advance(600ms);
    ASSERT_NE(b->OptionsLink(), nullptr);
    ASSERT_NE(b->MessageLink(), nullptr);
    ASSERT_NE(b->CloseButton(), nullptr);
    const QRect link = b->OptionsLink()->geometry();
    const QRect close = b->CloseButton()->geometry();
    EXPECT_EQ(link, QRect(120, 20, 50, 13));
    EXPECT_EQ(close, QRect(155, 2, 13, 13));
    // The link's focus frame runs along its edges: a clear gap keeps it off the close button.
    EXPECT_FALSE(link.adjusted(-4, -4, 4, 4).intersects(close));
    // A notice takes no keyboard focus, so no focus frame ever runs through its links' texts.
    EXPECT_EQ(b->OptionsLink()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(b->MessageLink()->focusPolicy(), Qt::NoFocus);

    QTest::mouseClick(b->OptionsLink(), Qt::LeftButton, {}, QPoint(25, 6));
    EXPECT_EQ(options.count(), 1);
    EXPECT_TRUE(m_opened.empty()); // the Options link opens nothing itself
    EXPECT_EQ(b->Animation()->GetPhase(), CBalloonAnimation::Phase::Closing);
    m_clock.Advance(30ms);
    EXPECT_EQ(b->height(), 110);
    RunOut();
    EXPECT_EQ(options.count(), 1);
}

TEST_F(BalloonWidget, TheMessageLinkOpensItsURLAndTheCloseButtonCloses) {
    QPointer<CTBalloon> linked = Make("Click here", 30);
    linked->SetURL("https://www.krel.example.org/lite-msn/");
    ASSERT_TRUE(linked->Create());
    m_clock.Advance(600ms);
    CHyperLinkButton* link = linked->MessageLink();
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    EXPECT_EQ(m_opened, std::vector<std::string>{"https://www.krel.example.org/lite-msn/"});
    EXPECT_EQ(linked->Animation()->GetPhase(), CBalloonAnimation::Phase::Closing);

    QPointer<CTBalloon> plain = Make("Hello", 30);
    ASSERT_TRUE(plain->Create());
    EXPECT_EQ(plain->MessageLink(), nullptr); // no URL: the text is painted, not a link
    m_clock.Advance(90ms);
    QTest::mousePress(plain->CloseButton(), Qt::LeftButton); // a press is enough
    EXPECT_EQ(plain->Animation()->GetPhase(), CBalloonAnimation::Phase::Closing);
    QTest::mouseRelease(plain->CloseButton(), Qt::LeftButton);
    RunOut();
    EXPECT_TRUE(linked.isNull());
    EXPECT_TRUE(plain.isNull());
}

TEST_F(BalloonWidget, ColourAndImageList) {
    QPointer<CTBalloon> b = Make("x");
    b->SetColor(0x0000FF);
    EXPECT_NEAR(CHLSColor(b->BaseColor()).GetLightness(), 0.72, 0.003);
    QImage strip(64, 32, QImage::Format_RGB32);
    strip.fill(Qt::white);
    RegisterResourceBitmap(7534, QPixmap::fromImage(strip));
    ASSERT_TRUE(CTBalloon::LoadBalloonImageList(7534, 32, 0xFFFFFF));
    EXPECT_EQ(CTBalloon::BalloonImageCount(), 2);
    EXPECT_FALSE(CTBalloon::LoadBalloonImageList(7999, 32, 0xFFFFFF));
    b->SetIconIndex(1);
    ASSERT_TRUE(b->Create());
    m_clock.Advance(600ms);
    EXPECT_FALSE(b->grab().isNull()); // paints with the icon, decoration and gradient
    RunOut();
}

// A balloon's text breaks its lines at blanks only: a hyphenated name such as the product's
// stays in one piece.
TEST_F(BalloonWidget, AHyphenatedNameIsNeverCutAtItsHyphen) {
    EXPECT_EQ(KeepHyphenatedWordsTogether(QStringLiteral("Lite-MSN")),
              QStringLiteral("Lite\u2011MSN"));
    // Only a hyphen inside a word: a dash between blanks, or at a word's end, is left alone.
    EXPECT_EQ(KeepHyphenatedWordsTogether(QStringLiteral("a - b -c x-")),
              QStringLiteral("a - b -c x-"));
    const QString message = QStringLiteral("A new version of Krel Lite-MSN is available.");
    QTextLayout layout(KeepHyphenatedWordsTogether(message),
                       ToolkitFont(QStringLiteral("MS Sans Serif"), 8));
    layout.setTextOption(QTextOption(Qt::AlignHCenter));
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(kBalloonWidth - 14);
        lines << layout.text().mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    ASSERT_GT(lines.size(), 1) << "the message should need more than one line";
    for (const QString& line : lines)
        EXPECT_FALSE(line.endsWith(QChar(0x2011)) || line.endsWith(QLatin1Char('-')))
            << line.toStdString();
}

} // namespace
} // namespace krel
