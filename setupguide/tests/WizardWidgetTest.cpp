// The wizard's widgets on the offscreen platform: the image button, the texts, the client list
// and the whole sheet driven by its buttons.

#include "QtTestApp.h"
#include "SetupTestSupport.h"
#include "TempHome.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "setupguide/BitmapButtonLook.h"
#include "setupguide/IMClientListCtrl.h"
#include "setupguide/MyBitmapButton.h"
#include "setupguide/MyPropertySheetDialog.h"
#include "setupguide/MyStatic.h"
#include "setupguide/SetupGuideArt.h"
#include "setupguide/SetupSettings.h"
#include "setupguide/WizardBalloons.h"
#include "setupguide/WizardBalloonsView.h"
#include "setupguide/WizardCustomText.h"
#include "setupguide/WizardIMClients.h"
#include "setupguide/WizardIMClientsView.h"
#include "setupguide/WizardOther.h"
#include "setupguide/WizardOtherView.h"
#include "setupguide/WizardProxy.h"
#include "setupguide/WizardProxySettings.h"
#include "setupguide/WizardProxySettingsView.h"
#include "setupguide/WizardProxyView.h"
#include "setupguide/WizardTextView.h"
#include "uikit/HyperLinkButton.h"

#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace krel {
namespace {

// Each test runs the base widget setup first and then registers the setup guide's artwork, so that
// bitmap ids such as kBitmapProxyButton and kBitmapDirect can be loaded. m_home is a member, so it
// is built with the fixture, before SetUp runs, and lasts for the whole test.
class WizardWidgetTest : public test::WidgetTest {
protected:
    void SetUp() override {
        test::WidgetTest::SetUp();
        RegisterSetupGuideArtwork();
    }
    ::testsupport::FreshHome m_home;
};

// sendEvent delivers the event at once, so the widget's hot state has changed by the time the next
// line of the test runs. The local, scene and global points are all (3, 3), which lies inside any
// widget of sensible size.
void Enter(QWidget* widget) {
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QCoreApplication::sendEvent(widget, &enter);
}
// A plain Leave event is enough to end the hot state that Enter started.
void Leave(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}

// Expected rules: hover needs a hover image and a button that is not selected, and a disabled
// button falls back to its selected image when it has no disabled one. For the icon, a 32-pixel
// icon in a 60-pixel button lands at 12, two pixels up and left of centre (14). The pressed flag
// moves it to 16, and widening to 72 moves x by 6, half of the extra 12.
TEST(BitmapButtonLookTest, ImageAndIconPlace) {
    const struct {
        bool selected, hot, enabled, hasHover, hasDisabled;
        ButtonImage image;
    } cases[] = {
        {false, false, true, true, true, ButtonImage::Normal},
        {false, true, true, true, true, ButtonImage::Hover},
        {false, true, true, false, true, ButtonImage::Normal},
        {true, true, true, true, true, ButtonImage::Selected}, // hover only over a normal one
        {true, false, false, true, true, ButtonImage::Disabled},
        {true, false, false, true, false, ButtonImage::Selected},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseButtonImage(c.selected, c.hot, c.enabled, c.hasHover, c.hasDisabled),
                  c.image);
    EXPECT_EQ(PlaceButtonIcon(60, 60, 32, 32, false), (IconOrigin{12, 12}));
    EXPECT_EQ(PlaceButtonIcon(60, 60, 32, 32, true), (IconOrigin{16, 16}));
    EXPECT_EQ(PlaceButtonIcon(72, 60, 32, 32, false), (IconOrigin{18, 12}));
}

// The button is given a parent so the corner check below has something behind it.
TEST_F(WizardWidgetTest, BitmapButtonTakesItsImagesSizeAndShowsItsStates) {
    QWidget parent;
    parent.resize(200, 200);
    CMyBitmapButton button(1031, &parent);
    ASSERT_TRUE(button.SetBackground(kBitmapProxyButton, kBitmapProxyButtonSelected, 0,
                                     kBitmapProxyButtonHover, kMagenta));
    ASSERT_TRUE(button.SetIcon(kBitmapDirect, kMagenta));
    // Asking for an unknown bitmap id reports failure. The valid call after it makes sure the
    // later grabs show a known icon, whatever the failed call left behind.
    EXPECT_FALSE(button.SetIcon(9999, kMagenta));
    ASSERT_TRUE(button.SetIcon(kBitmapDirect, kMagenta));
    button.setGeometry(10, 10, 90, 30);
    parent.show();
    // The first paint only takes the images' size.
    (void)button.grab();
    EXPECT_EQ(button.size(), QSize(kProxyButtonSize, kProxyButtonSize));
    EXPECT_EQ(button.pos(), QPoint(10, 10));

    // The three grabs are compared only with each other, so the test depends on the states looking
    // different and not on exact pixels.
    const QImage normal = button.grab().toImage();
    Enter(&button);
    EXPECT_TRUE(button.IsHot());
    const QImage hover = button.grab().toImage();
    Leave(&button);
    EXPECT_FALSE(button.IsHot());
    EXPECT_EQ(button.grab().toImage(), normal);
    button.SetSelected(true);
    const QImage selected = button.grab().toImage();
    EXPECT_NE(hover, normal);
    EXPECT_NE(selected, normal);
    EXPECT_NE(selected, hover);
    // Outside its rounded corner the button lets its parent show: no magenta anywhere.
    EXPECT_NE(normal.pixelColor(0, 0), QColor(Qt::magenta));

    // The spy counts only the clicked signals emitted after this line.
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(WizardWidgetTest, StaticTexts) {
    // Tabs become single blanks and each CR-LF becomes a single LF.
    EXPECT_EQ(StaticText("a\tb\r\n\r\nc"), QStringLiteral("a b\n\nc"));
    CMyStatic text(QStringLiteral("one line"));
    text.resize(200, 100);
    EXPECT_EQ(text.TextRect().top(), 0);
    // With centring on, the text rectangle starts at (100 - line height) / 2. For a 16-pixel line
    // that is 42, and the tolerance of 1 absorbs rounding.
    text.SetVerticalCentring(true);
    const int lineHeight = text.fontMetrics().height();
    EXPECT_NEAR(text.TextRect().top(), (100 - lineHeight) / 2, 1);
    EXPECT_EQ(text.font().pointSizeF(), 10);
}

TEST_F(WizardWidgetTest, ClientListTracksTheItemUnderTheMouse) {
    CIMClientListCtrl list;
    // With a width of 378 and a grid of 120, the three items fit on one row. That leaves (370,
    // 190) past every item, which the assertion below checks before it is used.
    list.resize(378, 200);
    list.setGridSize(QSize(120, 76));
    list.setIconSize(QSize(32, 32));
    for (const char* name : {"a", "b", "c"})
        list.addItem(QString::fromLatin1(name));
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy hot(&list, &CIMClientListCtrl::hotTrack);
    QSignalSpy activated(&list, &CIMClientListCtrl::itemActivate);
    const QPoint second = list.visualItemRect(list.item(1)).center();
    const QPoint empty(370, 190);
    ASSERT_EQ(list.itemAt(empty), nullptr);

    // hotTrack is emitted only when the item under the mouse changes. So the first move reports
    // item 1 and a move within the same item adds nothing.
    QTest::mouseMove(list.viewport(), second);
    ASSERT_EQ(hot.count(), 1);
    EXPECT_EQ(hot[0][0].toInt(), 1);
    QTest::mouseMove(list.viewport(), second + QPoint(1, 1));
    EXPECT_EQ(hot.count(), 1); // the same item: nothing new
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated[0][0].toInt(), 1);
    // No item is ever shown selected.
    EXPECT_TRUE(list.selectedItems().isEmpty());

    // A click beside every item reports -1.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, empty);
    // A click on empty space both activates -1 and clears the hot item, so hot's last report is
    // -1.
    ASSERT_EQ(activated.count(), 2);
    EXPECT_EQ(activated[1][0].toInt(), -1);
    EXPECT_EQ(hot.last()[0].toInt(), -1);

    // The move makes item 1 hot again, so the -1 that follows can only come from the Leave event.
    QTest::mouseMove(list.viewport(), second);
    Leave(list.viewport());
    EXPECT_EQ(hot.last()[0].toInt(), -1);
    EXPECT_EQ(list.HotItem(), -1);
}

// The whole wizard, driven by its buttons.
class SheetWidgetTest : public WizardWidgetTest {
protected:
    // The pages are added in this order, so ActiveIndex runs 0 welcome, 1 balloons, 2 proxy, 3
    // settings, 4 clients, 5 other and 6 final. Start is called before the dialog is made from the
    // sheet. Messages go to m_messages instead of a message box, so the test can read them.
    void Build() {
        m_welcome.SetChain(true);
        for (CMyPropertyPage* page : std::initializer_list<CMyPropertyPage*>{
                 &m_welcome, &m_balloons, &m_proxy, &m_settings, &m_clients, &m_other, &m_final})
            m_sheet.AddPage(*page);
        m_sheet.Start();
        m_dialog = std::make_unique<CMyPropertySheetDialog>(m_sheet);
        m_dialog->SetMessageHandler([this](const QString& m) { m_messages.push_back(m); });
        m_dialog->show();
    }
    // The active page and the buttons on show: B Back, N Next, F Finish (enabled ones only).
    std::string State() const {
        const auto* d = m_dialog.get();
        std::string buttons;
        if (d->BackButton()->isEnabled())
            buttons += "B";
        if (d->NextButton()->isVisible() && d->NextButton()->isEnabled())
            buttons += "N";
        if (d->FinishButton()->isVisible())
            buttons += "F";
        return std::to_string(m_sheet.ActiveIndex()) + "[" + buttons + "]";
    }
    // A failed assertion here only leaves this helper, so the test goes on and later checks report
    // the wrong state.
    void Click(QPushButton* button) {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << State();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    CWizardCustomText2 m_welcome{kTextWizardWelcome};
    CWizardBalloons m_balloons;
    CWizardProxy m_proxy;
    CWizardProxySettings m_settings;
    // The route of this user's wizard ends on the client page unless the unlisted client is on.
    bool m_unlistedOff = test::StoreUnlistedClientOff();
    // Members are built in declaration order. This page comes after m_unlistedOff, so it reads the
    // settings only after the unlisted client has been stored as off; moving it higher would
    // change the route.
    CWizardIMClients m_clients;
    CWizardOtherMSN m_other;
    CWizardCustomText m_final{kTextWizardFinal};
    CMyPropertySheet m_sheet;
    std::unique_ptr<CMyPropertySheetDialog> m_dialog;
    std::vector<QString> m_messages;
};

TEST_F(SheetWidgetTest, PagesFollowTheChoicesAndFinish) {
    Build();
    EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral("Krel configuration wizard"));
    EXPECT_EQ(State(), "0[N]");
    auto* welcome = static_cast<CWizardTextView*>(m_dialog->ActiveView());
    EXPECT_TRUE(welcome->TextControl()->Text().startsWith(
        QStringLiteral("Welcome to the Krel configuration wizard.")));
    Click(m_dialog->NextButton());
    EXPECT_EQ(State(), "1[BN]");

    // Balloons: the flag follows the buttons, shown selected.
    auto* balloons = static_cast<CWizardBalloonsView*>(m_dialog->ActiveView());
    EXPECT_TRUE(balloons->EnableButton()->IsSelected());
    QTest::mouseClick(balloons->DisableButton(), Qt::LeftButton, {},
                      balloons->DisableButton()->rect().center());
    EXPECT_FALSE(m_balloons.Enabled());
    EXPECT_TRUE(balloons->DisableButton()->IsSelected());
    EXPECT_FALSE(balloons->EnableButton()->IsSelected());
    Click(m_dialog->NextButton());

    // Proxy kind: HTTP pulls in the settings page.
    auto* proxy = static_cast<CWizardProxyView*>(m_dialog->ActiveView());
    EXPECT_EQ(State(), "2[BN]");
    // The proxy view's buttons are indexed so that 0 is Unknown and 2 is HTTP. Index 3 is used
    // further down as SOCKS 4.
    EXPECT_TRUE(proxy->Button(0)->IsSelected()); // Unknown, the initial choice
    QTest::mouseClick(proxy->Button(2), Qt::LeftButton, {}, proxy->Button(2)->rect().center());
    EXPECT_EQ(m_proxy.GetProxyChoice(), ProxyChoice::HTTP);
    EXPECT_TRUE(proxy->Button(2)->IsSelected());
    EXPECT_FALSE(proxy->Button(0)->IsSelected());
    Click(m_dialog->NextButton());
    EXPECT_EQ(State(), "3[BN]");

    auto* settings = static_cast<CWizardProxySettingsView*>(m_dialog->ActiveView());
    EXPECT_EQ(settings->Port()->text(), QStringLiteral("8080"));
    EXPECT_TRUE(settings->Password()->isVisible());
    EXPECT_EQ(settings->Password()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(settings->Server(), QStringLiteral("proxy.example"));
    settings->Port()->clear();
    // The port field drops non-digits as they are typed, so "3a1b2c8" becomes "3128".
    QTest::keyClicks(settings->Port(), QStringLiteral("3a1b2c8")); // only digits are taken
    EXPECT_EQ(settings->Port()->text(), QStringLiteral("3128"));
    QTest::keyClicks(settings->User(), QStringLiteral("alice"));
    QTest::keyClicks(settings->Password(), QStringLiteral("s3cret"));
    EXPECT_EQ(m_settings.Server(), "proxy.example");
    EXPECT_EQ(m_settings.Password(), "s3cret");

    // A kind change resets the fields; the same kind keeps them.
    Click(m_dialog->BackButton());
    QTest::mouseClick(proxy->Button(3), Qt::LeftButton, {}, proxy->Button(3)->rect().center());
    Click(m_dialog->NextButton());
    EXPECT_EQ(settings->Server()->text(), QString());
    EXPECT_EQ(settings->Port()->text(), QStringLiteral("1080"));
    EXPECT_FALSE(settings->User()->isVisible()); // SOCKS 4 has no user
    EXPECT_FALSE(settings->Password()->isVisible());
    QTest::keyClicks(settings->Server(), QStringLiteral("socks.example"));

    // An invalid port keeps the page, with a message.
    settings->Port()->setText(QStringLiteral("99999"));
    // setText does not emit textEdited, so the signal is raised by hand for the page to take in
    // "99999".
    emit settings->Port()->textEdited(settings->Port()->text());
    Click(m_dialog->NextButton());
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], QStringLiteral("Please enter an integer between 0 and 65535."));
    EXPECT_EQ(State(), "3[BN]");
    settings->Port()->clear();
    QTest::keyClicks(settings->Port(), QStringLiteral("1081"));
    Click(m_dialog->NextButton());
    // With the unlisted client off, the client page is the end of the route and offers Finish.
    EXPECT_EQ(State(), "4[BF]");

    // The client list: the unlisted client pulls in its page.
    auto* clients = static_cast<CWizardIMClientsView*>(m_dialog->ActiveView());
    EXPECT_EQ(clients->List()->count(), 5);
    EXPECT_EQ(clients->List()->item(4)->text(), QStringLiteral("Unlisted MSN client"));
    const QPoint unlisted = clients->List()->visualItemRect(clients->List()->item(4)).center();
    QTest::mouseMove(clients->List()->viewport(), unlisted);
    QTest::mouseClick(clients->List()->viewport(), Qt::LeftButton, {}, unlisted);
    EXPECT_TRUE(m_clients.RecordAt(4)->enabled);
    EXPECT_TRUE(m_clients.RecordAt(4)->hot);
    // Switching the unlisted client on turns Finish into Next, which leads to page 5.
    EXPECT_EQ(State(), "4[BN]");
    Click(m_dialog->NextButton());
    EXPECT_EQ(State(), "5[BF]");

    auto* other = static_cast<CWizardOtherView*>(m_dialog->ActiveView());
    // The page's CR-LF separators are shown as single LFs, as StaticText does.
    EXPECT_EQ(other->Information()->Text(),
              QStringLiteral("Service: MSN\n\nProxy: SOCKS 4\n\nSOCKS 4 server: 127.0.0.1\n\n"
                             "SOCKS 4 port: 11863\n\n"
                             "Or, without a proxy: MSN server 127.0.0.1, port 1863"));
    EXPECT_EQ(other->Link()->text(), QString::fromUtf8(CWizardOther::kLinkCaption));
    QTest::mouseClick(other->Link(), Qt::LeftButton, {}, other->Link()->rect().center());
    // The test expects the link click to be recorded in the fixture's m_opened as the support page
    // URL.
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], Text(kTextClientSupportPage) + "Generic%20MSN");

    // Back goes the way it came.
    Click(m_dialog->BackButton());
    EXPECT_EQ(State(), "4[BN]");
    Click(m_dialog->BackButton());
    EXPECT_EQ(State(), "3[BN]");
    // The kind is still SOCKS 4, so going Back keeps what was typed into the settings page.
    EXPECT_EQ(settings->Server()->text(), QStringLiteral("socks.example"));
    // The two Next clicks go to page 4 and then page 5, because the unlisted client is still on.
    // Finish is then pressed from page 5.
    Click(m_dialog->NextButton());
    Click(m_dialog->NextButton());
    Click(m_dialog->FinishButton());
    EXPECT_EQ(m_sheet.Result(), WizardResult::Finished);
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    // Finishing takes in the port typed last, 1081, and not the refused 99999.
    EXPECT_EQ(m_settings.Port(), 1081);
}

TEST_F(SheetWidgetTest, EscapeCancels) {
    Build();
    Click(m_dialog->NextButton());
    // Escape after one Next ends the wizard as Cancelled on the sheet and Rejected on the dialog.
    QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(m_sheet.Result(), WizardResult::Cancelled);
    EXPECT_EQ(m_dialog->result(), QDialog::Rejected);
}

TEST_F(WizardWidgetTest, RunWizardDialogEndsWithTheUsersAnswer) {
    CWizardBalloons balloons;
    CWizardCustomText final(kTextWizardFinal);
    CMyPropertySheet sheet;
    sheet.AddPage(balloons);
    sheet.AddPage(final);
    // The user clicks Finish once the window is up.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<CMyPropertySheetDialog*>(w))
                dialog->FinishButton()->click();
    });
    EXPECT_EQ(RunWizardDialog(sheet), WizardResult::Finished);
    // The same sheet is run a second time, now ending with Cancel, so the result has to come from
    // this run and not the earlier Finish.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<CMyPropertySheetDialog*>(w))
                dialog->CancelButton()->click();
    });
    EXPECT_EQ(RunWizardDialog(sheet), WizardResult::Cancelled);
}

} // namespace
} // namespace krel
