// Links, buttons, the check-box list, the status bar, the logo and information bars, and the
// drawing and loading helpers on the offscreen platform.

#include "ChildProcess.h"
#include "QtTestApp.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "uikit/AnimatedToolBar.h"
#include "uikit/CloseButton.h"
#include "uikit/ColorButton.h"
#include "uikit/Gradient.h"
#include "uikit/HyperLinkButton.h"
#include "uikit/InfoBarXP.h"
#include "uikit/LinkTarget.h"
#include "uikit/ListCheckBox.h"
#include "uikit/MemDC.h"
#include "uikit/MyStatusBar.h"
#include "uikit/TransparentBitmap.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>

namespace krel {
namespace {

using namespace std::chrono_literals;

// Fixture with no members of its own; m_opened, m_clock and Flush come from test::WidgetTest, and
// the tests compare m_opened with the locations they expect to be opened and advance m_clock by
// hand to fire timers.
class SmallControls : public test::WidgetTest {};

TEST_F(SmallControls, LinksOpenOnlyWebAndFileLocationsAndTellTheirParent) {
    struct Case {
        std::string url, caption;
        bool notifyOnly;
        std::vector<std::string> opened;
    };
    for (const Case& c : {
             Case{
                 "https://www.krel.example.org/", "Krel", false, {"https://www.krel.example.org/"}},
             Case{"", "http://b.example/", false, {"http://b.example/"}},
             Case{"", "Click here for more information", false, {}}, // never run as a command
             Case{"javascript:alert(1)", "x", false, {}},
             Case{"https://a.example/", "Options", true, {}},
         }) {
        // Cleared per case so each expectation sees only this click's openings.
        m_opened.clear();
        CHyperLinkButton link(ToQString(c.caption), 7);
        link.SetURL(c.url);
        link.SetNotifyOnly(c.notifyOnly);
        // Sizing to the hint gives rect() a known extent, so its centre is a point on the control.
        link.resize(link.sizeHint());
        QSignalSpy clicked(&link, &CHyperLinkButton::linkClicked);
        QTest::mouseClick(&link, Qt::LeftButton, {}, link.rect().center());
        EXPECT_EQ(m_opened, c.opened) << c.url << " / " << c.caption;
        // linkClicked fires exactly once with the id given to the constructor, here 7, in every
        // case, including those that open nothing and the notify-only one.
        ASSERT_EQ(clicked.count(), 1);
        EXPECT_EQ(clicked[0][0].toInt(), 7);
    }

    // Hover state follows enter and leave events sent directly, with no real cursor involved.
    CHyperLinkButton link(QStringLiteral("Krel"), 1);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&link, &enter);
    EXPECT_TRUE(link.IsHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&link, &leave);
    EXPECT_FALSE(link.IsHovered());
}

TEST_F(SmallControls, CloseAndColourButtons) {
    CCloseButton close(2);
    EXPECT_EQ(close.sizeHint(), QSize(13, 13));
    QSignalSpy pressed(&close, &CCloseButton::closeClicked);
    QTest::mousePress(&close, Qt::LeftButton);
    // The signal carries the id given to the constructor, here 2.
    ASSERT_EQ(pressed.count(), 1); // on the press, not the release
    EXPECT_EQ(pressed[0][0].toInt(), 2);
    // The release adds no second signal, so the count stays at one.
    QTest::mouseRelease(&close, Qt::LeftButton);
    EXPECT_EQ(pressed.count(), 1);

    CColorButton colour(QStringLiteral("Encrypted"));
    colour.SetColor(0xDC0000);
    // RepaintCount is read after the first SetColor as a baseline: repeating 0xDC0000 adds
    // nothing, while the new 0x00AA00 adds exactly one.
    const int repaints = colour.RepaintCount();
    colour.SetColor(0xDC0000);
    EXPECT_EQ(colour.RepaintCount(), repaints); // unchanged colour: no repaint
    colour.SetColor(0x00AA00);
    EXPECT_EQ(colour.RepaintCount(), repaints + 1);
}

TEST_F(SmallControls, CheckBoxListTicksMovesAndDrags) {
    CListCheckBox list;
    list.resize(200, 200);
    // The third argument is the starting tick (row 0 stays ticked below), and the fifth, true only
    // for Blowfish, greys the row so a click on its box leaves it ticked.
    list.AddItem("AES", 2, true, 0x77DD33);
    list.AddItem("Twofish", 0, false);
    list.AddItem("Blowfish", 1, true, 0, true);
    list.show();
    // Flush lets the show take effect so visualRect returns real row geometry.
    Flush();
    // Builds a point x pixels in from a row's left edge at its vertical centre; the test treats x
    // = 10 as on the check box and x = 60 as on the text.
    const auto rowPoint = [&](int row, int x) {
        const QRect r = list.visualRect(list.model()->index(row, 0));
        return QPoint(r.left() + x, r.center().y());
    };

    // Row 1 starts unticked, so this click ticks it and sets the modified flag.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowPoint(1, 10));
    EXPECT_TRUE(list.GetCheck(1));
    EXPECT_TRUE(list.IsModified());
    // Cleared so the next two clicks can show they change nothing.
    list.ResetModified();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowPoint(2, 10)); // greyed
    EXPECT_TRUE(list.GetCheck(2));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowPoint(0, 60)); // outside the box
    EXPECT_TRUE(list.GetCheck(0));
    EXPECT_FALSE(list.IsModified());

    // The selected row moves, and the selection follows it; the ends do nothing.
    EXPECT_EQ(list.SelectedRow(), 0);
    // Row 0 is selected, so moving up fails and leaves the flag clear; moving down swaps it with
    // row 1, leaving the order Twofish, AES, Blowfish.
    EXPECT_FALSE(list.MoveUp());
    EXPECT_FALSE(list.IsModified());
    EXPECT_TRUE(list.MoveDown());
    EXPECT_EQ(list.SelectedRow(), 1);
    EXPECT_EQ(list.Rows().Item(1)->text, "AES");

    // Dragging the first row onto the last moves it one place at a time.
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, rowPoint(0, 60));
    // A move with the left button held; it is sent twice because each move shifts the dragged row
    // one place, taking Twofish from row 0 to row 2.
    QMouseEvent move(QEvent::MouseMove, rowPoint(2, 60),
                     list.viewport()->mapToGlobal(rowPoint(2, 60)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &move);
    QApplication::sendEvent(list.viewport(), &move);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, rowPoint(2, 60));
    EXPECT_EQ(list.Rows().Item(2)->text, "Twofish");
    EXPECT_EQ(list.SelectedRow(), 2);

    // Sorting orders rows by AddItem's second argument: Twofish 0, Blowfish 1, AES 2.
    list.SortItems();
    EXPECT_EQ(list.Rows().Item(0)->text, "Twofish");
    EXPECT_EQ(list.Rows().Item(2)->text, "AES");
    // grab paints the list into a pixmap; a non-null result shows painting ran.
    EXPECT_FALSE(list.grab().isNull());
}

TEST_F(SmallControls, StatusBarKeepsTheLastFifteenMessagesInItsTip) {
    QMainWindow window;
    // The bar takes the fixture clock, which later drives the tip's timeout.
    auto* status = new CMyStatusBar(&window, m_clock);
    window.setStatusBar(status);
    // A time source fixed at 0 makes every stamp equal StatusTimeStamp(0), so line prefixes can be
    // compared exactly.
    status->SetTimeSource([] { return std::time_t(0); });
    status->SetIndicators({QStringLiteral("CAPS"), QStringLiteral("NUM"), QStringLiteral("SCRL")});
    window.show();
    // Sixteen messages against a limit of fifteen drop m1, leaving m2 to m16.
    for (int i = 1; i <= 16; ++i)
        status->AddMessage(QStringLiteral("m%1").arg(i));
    status->AddMessage(QString()); // a null text is ignored
    EXPECT_EQ(status->MessageText(), QStringLiteral("m16"));
    // Tip lines are joined with CR LF, oldest first.
    const QStringList lines = status->ToolTipText().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 15);
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral("] m2")));
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("] m16")));
    EXPECT_TRUE(lines.front().startsWith(ToQString(StatusTimeStamp(0))));

    // The tip shows for 30 seconds on the GUI clock.
    status->ShowToolTip();
    EXPECT_TRUE(status->IsToolTipShown());
    EXPECT_LE(status->ToolTipWidget()->width(), 600);
    // At 29999 ms the tip is still up; the next 1 ms reaches 30000 ms and hides it.
    m_clock.Advance(29999ms);
    EXPECT_TRUE(status->IsToolTipShown());
    m_clock.Advance(1ms);
    EXPECT_FALSE(status->IsToolTipShown());

    // A command's prompt from a menu entry shows in the message pane.
    QStatusTipEvent tip(QStringLiteral("Import keys"));
    // QMainWindow handles a status tip event by showing its text in its status bar, which is how a
    // menu entry's prompt arrives.
    QApplication::sendEvent(&window, &tip);
    EXPECT_EQ(status->MessageText(), QStringLiteral("Import keys"));
}

TEST_F(SmallControls, InfoStripAndLogo) {
    CInfoBarXP info;
    info.resize(600, 24);
    info.show();
    EXPECT_EQ(info.GetBkColor(), 0xFFDDCCu);
    EXPECT_EQ(info.Link()->text(), ToQString(InfoBarCaption()));
    EXPECT_EQ(info.Link()->URL(), Text(kTextProductPage));
    // The link sits 20 pixels in from the strip's left edge; the click point below is relative to
    // the link itself.
    EXPECT_EQ(info.Link()->geometry().left(), 20);
    QTest::mouseClick(info.Link(), Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(m_opened, std::vector<std::string>{Text(kTextProductPage)});

    // Without a bitmap the built-in animation plays, and again every 10 seconds.
    CAnimatedToolBar logo("", nullptr, m_clock);
    // An empty file name gives no still image, so the built-in animation starts at once.
    EXPECT_FALSE(logo.IsStillImage());
    EXPECT_TRUE(logo.IsPlaying());
    // One run lasts kFrameCount times kFrameInterval, after which playing stops.
    m_clock.Advance(CAnimatedToolBar::kFrameCount * CAnimatedToolBar::kFrameInterval);
    EXPECT_FALSE(logo.IsPlaying());
    // Advancing the remainder brings the total since the start to kReplayInterval, which starts
    // the next run.
    m_clock.Advance(CAnimatedToolBar::kReplayInterval -
                    CAnimatedToolBar::kFrameCount * CAnimatedToolBar::kFrameInterval);
    EXPECT_TRUE(logo.IsPlaying());
    m_opened.clear();
    // Sized to its hint so the click at (5, 5) falls inside the control.
    logo.resize(logo.sizeHint());
    QTest::mouseClick(&logo, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(m_opened, std::vector<std::string>{Text(kTextProductSite)});

    // A bitmap named by the setting is shown still; ".avi" names play the animation.
    QTemporaryDir dir;
    const QString bmp = dir.filePath(QStringLiteral("logo.bmp"));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    ASSERT_TRUE(image.save(bmp, "BMP"));
    CAnimatedToolBar still(ToStdString(bmp), nullptr, m_clock);
    EXPECT_TRUE(still.IsStillImage());
    // The still image's size hint is the bitmap's own 40 by 20.
    EXPECT_EQ(still.sizeHint(), QSize(40, 20));
    CAnimatedToolBar avi("spin.avi", nullptr, m_clock);
    EXPECT_FALSE(avi.IsStillImage());
}

TEST_F(SmallControls, DrawingHelpers) {
    CGradient g;
    // Two stops, black then white.
    g.SetColors({0x000000, 0xFFFFFF});
    QImage image(100, 10, QImage::Format_RGB32);
    {
        QPainter p(&image);
        DrawGradient(p, g, image.rect());
    }
    // The default direction runs left to right: the left column is near black and the right near
    // white.
    EXPECT_LT(image.pixelColor(0, 5).red(), 5);
    EXPECT_GT(image.pixelColor(99, 5).red(), 250);
    g.SetDirection(CGradient::kRightToLeft);
    {
        QPainter p(&image);
        DrawGradient(p, g, image.rect());
    }
    EXPECT_GT(image.pixelColor(0, 5).red(), 250);
    g.SetDirection(CGradient::kBottomToTop);
    {
        QPainter p(&image);
        DrawGradient(p, g, image.rect());
    }
    // Bottom to top puts black at row 9 and white at row 0, checked with wider margins than the
    // horizontal cases.
    EXPECT_LT(image.pixelColor(50, 9).red(), 40);
    EXPECT_GT(image.pixelColor(50, 0).red(), 215);

    // The off-screen context reaches the target only when it ends.
    QImage target(20, 20, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter p(&target);
        {
            // Drawing goes to mem's own painter; the target stays white until mem is destroyed at
            // the inner brace, then only the 10 by 10 area at (5, 5) is copied, leaving (2, 2)
            // white.
            CMemDC mem(p, QRect(5, 5, 10, 10));
            mem.Painter().fillRect(QRect(5, 5, 10, 10), Qt::red);
            EXPECT_EQ(target.pixelColor(8, 8), QColor(Qt::white));
        }
    }
    EXPECT_EQ(target.pixelColor(8, 8), QColor(Qt::red));
    EXPECT_EQ(target.pixelColor(2, 2), QColor(Qt::white));

    CTransparentBitmap picture;
    // Id 7777 is rejected and nothing counts as loaded afterwards.
    EXPECT_FALSE(picture.SetBitmap(7777, kMagenta));
    EXPECT_FALSE(picture.IsLoaded());
    ASSERT_TRUE(picture.SetBitmap(kBitmapBalloonDecoration, kMagenta));
    picture.resize(picture.sizeHint());
    const QImage shown = picture.grab().toImage();
    // kMagenta is the key colour, so the top-left pixel is never pure magenta.
    EXPECT_NE(shown.pixelColor(0, 0), QColor(255, 0, 255)); // magenta never shows

    // The offscreen platform reports more than 8 bits per pixel.
    EXPECT_GT(GetScreenColorDepth(), 8);

    QComboBox combo;
    for (int i = 0; i < 10; ++i)
        combo.addItem(QString::number(i));
    // Without a limit, ten items get six visible rows; an explicit 3 sets exactly 3.
    FitComboDropHeight(&combo);
    EXPECT_EQ(combo.maxVisibleItems(), 6);
    FitComboDropHeight(&combo, 3);
    EXPECT_EQ(combo.maxVisibleItems(), 3);
}

TEST_F(SmallControls, BitmapsLoadFromFilesAndHttpLocations) {
    QTemporaryDir dir;
    QImage image(12, 7, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(dir.filePath(QStringLiteral("a.bmp")), "BMP"));
    ASSERT_TRUE(image.save(dir.filePath(QStringLiteral("a.png")), "PNG"));

    QPixmap bitmap;
    // Locations are passed as std::string paths.
    ASSERT_TRUE(LoadBitmapFromLocation(bitmap, ToStdString(dir.filePath(QStringLiteral("a.bmp")))));
    EXPECT_EQ(bitmap.size(), QSize(12, 7));
    // Failures leave the bitmap as it was.
    EXPECT_FALSE(
        LoadBitmapFromLocation(bitmap, ToStdString(dir.filePath(QStringLiteral("none.bmp")))));
    // A PNG is refused even though it is a valid image, and neither failure alters the loaded 12
    // by 7 bitmap.
    EXPECT_FALSE(
        LoadBitmapFromLocation(bitmap, ToStdString(dir.filePath(QStringLiteral("a.png")))));
    EXPECT_EQ(bitmap.size(), QSize(12, 7));

    // Over HTTP from a real server.
    test::CHttpServer server(std::filesystem::path(ToStdString(dir.path())));
    // The server serves dir; a port of 0 means it did not start.
    ASSERT_NE(server.Port(), 0) << "python3 -m http.server did not start";
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    ::setenv("no_proxy", "127.0.0.1", 1);
    QPixmap fetched;
    // The upper-case scheme is accepted as well.
    ASSERT_TRUE(LoadBitmapFromLocation(
        fetched, "HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/a.bmp"));
    EXPECT_EQ(fetched.size(), QSize(12, 7));
    EXPECT_FALSE(LoadBitmapFromLocation(fetched, base + "/missing.bmp")); // 404
    EXPECT_FALSE(LoadBitmapFromLocation(fetched, base + "/a.png"));       // not a bitmap
}

} // namespace
} // namespace krel
