// The key-generation wizard as a window on the offscreen platform, driven with QTest: buttons,
// the caption of each page, typed passwords, mouse moves over the entropy area, the generation
// ticks on the GUI clock, the fingerprint, Finish into the keyring, and Cancel while the worker
// runs; and the whole way with the keyboard alone: the focus on each page's first field, Enter
// as Next, key presses as the entropy, and mnemonics that each page uses once.

#include "GuiTestSupport.h"
#include "QtTestApp.h"
#include "crypto/AsymmetricCipherList.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/keygen/KeyGenWizard.h"
#include "uikit/TransparentBitmap.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace krel {
namespace {

using namespace std::chrono_literals;

class KeyGenWizardWidget : public test::KeyringFixture {
protected:
    void SetUp() override {
        test::TestApp();
        SetDefaultUiClock(&m_clock);
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetDefaultUiClock(nullptr);
    }
    static void Click(QPushButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static std::string Title(const QWidget& w) { return w.windowTitle().toStdString(); }
    // 128 moves over the entropy area, each to a new place.
    static void MoveMouse(CKeyGenWizard& wizard, int moves) {
        QWidget* area = wizard.random->area;
        for (int i = 0; i < moves; ++i)
            QTest::mouseMove(area, QPoint(5 + (i * 37) % (area->width() - 10),
                                          5 + (i * 11) % (area->height() - 10)));
    }
    void TickUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 600 && !done(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(5ms); // the worker runs meanwhile
            m_clock.Advance(100ms);
        }
    }

    // Keys as the keyboard sends them: to the widget that has the focus.
    static QWidget* Focus() { return QApplication::focusWidget(); }
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        ASSERT_NE(Focus(), nullptr);
        QTest::keyClick(Focus(), key, modifiers);
    }
    static void Type(const char* text) {
        ASSERT_NE(Focus(), nullptr);
        QTest::keyClicks(Focus(), QString::fromUtf8(text));
    }
    static void Show(CKeyGenWizard& wizard) {
        wizard.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
        wizard.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
    }

    CManualUiClock m_clock;
    test::ScriptedBoxes m_boxes;
};

// Without a mouse: each page starts with the focus on its first field (the default button on
// a page without one), Enter goes on and never cancels, and key presses fill the entropy.
TEST_F(KeyGenWizardWidget, TheKeyboardAloneMakesAKey) {
    CKeyGenWizard wizard(nullptr, {"MSN"}, &m_boxes);
    wizard.SetKeyring(&m_keyring);
    Show(wizard);
    const auto on = [&](KeyGenPage page, QWidget* focus, const char* where) {
        EXPECT_TRUE(wizard.isVisible()) << where;
        EXPECT_EQ(wizard.Model().Page(), page) << where;
        EXPECT_EQ(Focus(), focus) << where << ": the focus is on "
                                  << (Focus() ? Focus()->metaObject()->className() : "nothing");
    };

    on(KeyGenPage::Welcome, wizard.NextButton(), "welcome");
    Press(Qt::Key_Return);

    CKeyGenAdvanced& advanced = *wizard.advanced;
    on(KeyGenPage::Advanced, advanced.schemes, "scheme");
    Press(Qt::Key_Down); // 1024 bits: quick to make
    EXPECT_EQ(wizard.Model().SelectedEntry().KeyBits(), 1024);
    Press(Qt::Key_Tab);
    EXPECT_EQ(Focus(), advanced.name);
    Press(Qt::Key_A, Qt::ControlModifier);
    Type("My laptop key"); // its blanks go into the name
    EXPECT_EQ(wizard.Model().KeyName(), "My laptop key");
    // Back and forth: the page is entered again with the focus on its first field.
    Press(Qt::Key_Return);
    on(KeyGenPage::Password, wizard.password->first, "password, first visit");
    Press(Qt::Key_B, Qt::AltModifier); // a button's Alt key clicks it a moment later
    EXPECT_TRUE(QTest::qWaitFor([&] { return wizard.Model().Page() == KeyGenPage::Advanced; }));
    on(KeyGenPage::Advanced, advanced.schemes, "scheme, again");
    Press(Qt::Key_Tab);
    Press(Qt::Key_Tab);
    EXPECT_EQ(Focus(), advanced.services);
    Press(Qt::Key_Down);
    Press(Qt::Key_Tab);
    Type("me@example.org");
    EXPECT_EQ(wizard.Model().Service(), "MSN");
    EXPECT_EQ(wizard.Model().Account(), "me@example.org");
    Press(Qt::Key_Return); // in the editable account box

    CKeyGenEnterPassword& password = *wizard.password;
    on(KeyGenPage::Password, password.first, "password");
    Type("sesame opens");
    Press(Qt::Key_Tab);
    Type("sesame opens");
    Press(Qt::Key_Return);

    CKeyGenRandom& random = *wizard.random;
    on(KeyGenPage::Random, random.area, "entropy");
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    Press(Qt::Key_Return); // Next is not ready: Enter does nothing yet
    on(KeyGenPage::Random, random.area, "entropy, not full");
    EXPECT_EQ(random.words->value(), 0);
    // A held key counts once; the keys that move the focus or press a button do not count.
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"), true);
    QApplication::sendEvent(random.area, &repeated);
    EXPECT_EQ(random.words->value(), 0);
    for (int i = 0; i < 128; ++i) {
        Press(static_cast<Qt::Key>(Qt::Key_A + i % 26));
        ASSERT_EQ(random.words->value(), 2 * (i + 1));
    }
    EXPECT_EQ(random.status->text().toStdString(), "That's enough, thanks.");
    Press(Qt::Key_Return);

    on(KeyGenPage::MakeIt, wizard.makeIt, "generation");
    TickUntil([&] { return wizard.NextButton()->isEnabled(); });
    ASSERT_TRUE(wizard.NextButton()->isEnabled());
    Press(Qt::Key_Return);

    on(KeyGenPage::End, wizard.FinishButton(), "end");
    Press(Qt::Key_Return);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.Result(), 2);
    auto key = m_keyring.SelectSecretKey("me@example.org", "MSN", "RSA", 0, true, {}, true);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetName(), "My laptop key");
    EXPECT_EQ(key->GetSize(), 1024u);
    EXPECT_TRUE(key->Open("sesame opens"));
}

// No two controls of a page, its buttons included, share an Alt key.
TEST_F(KeyGenWizardWidget, EachPageUsesAMnemonicOnce) {
    CKeyGenWizard wizard(nullptr, {"MSN"}, &m_boxes);
    const auto mnemonic = [](const QString& text) -> QChar {
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
    };
    for (CKeyGenPage* page :
         std::array<CKeyGenPage*, 6>{wizard.welcome, wizard.advanced, wizard.password,
                                     wizard.random, wizard.makeIt, wizard.end}) {
        std::map<QChar, QString> taken;
        const auto take = [&](const QString& text) {
            const QChar key = mnemonic(text);
            if (key.isNull())
                return;
            const auto [at, added] = taken.emplace(key, text);
            EXPECT_TRUE(added) << "page " << page->DialogId() << ": \"" << text.toStdString()
                               << "\" and \"" << at->second.toStdString() << "\" share Alt+"
                               << QString(key).toStdString();
        };
        for (QPushButton* button : {wizard.BackButton(), wizard.NextButton(), wizard.FinishButton(),
                                    wizard.CancelButton()})
            take(button->text());
        for (const QLabel* label : page->findChildren<QLabel*>())
            take(label->text());
        for (const QAbstractButton* button : page->findChildren<QAbstractButton*>())
            take(button->text());
    }
}

TEST_F(KeyGenWizardWidget, EveryPageFromWelcomeToTheKeyInTheKeyring) {
    CKeyGenWizard wizard(nullptr, {"MSN"}, &m_boxes);
    wizard.SetKeyring(&m_keyring);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));

    // 1: welcome, with its picture.
    EXPECT_EQ(Title(wizard), "Welcome to the keys generation wizard - Step 1 of 6");
    EXPECT_TRUE(wizard.welcome->picture->IsLoaded());
    EXPECT_FALSE(wizard.BackButton()->isEnabled());
    EXPECT_FALSE(wizard.FinishButton()->isEnabled());
    Click(wizard.NextButton());

    // 2: scheme, name, service and account.
    EXPECT_EQ(Title(wizard), "Welcome to the keys generation wizard - Step 2 of 6");
    EXPECT_EQ(wizard.Headline()->text().toStdString(), "Cipher selection");
    CKeyGenAdvanced& advanced = *wizard.advanced;
    ASSERT_EQ(advanced.schemes->count(), 2);
    EXPECT_EQ(advanced.schemes->itemText(0).toStdString(), "RSA - 2048 bits");
    EXPECT_EQ(advanced.name->text().toStdString(), " - My RSA key - ");
    advanced.schemes->setCurrentIndex(1); // 1024 bits: quick to make
    advanced.name->clear();
    QTest::keyClicks(advanced.name, "Laptop key");
    advanced.services->setCurrentIndex(1);
    advanced.accounts->setCurrentText(QStringLiteral("me@example.org"));
    EXPECT_EQ(wizard.Model().SelectedEntry().KeyBits(), 1024);
    EXPECT_EQ(wizard.Model().KeyName(), "Laptop key");
    Click(wizard.NextButton());

    // 3: the password, hidden until the box is cleared; different entries keep the page.
    EXPECT_EQ(Title(wizard), "Welcome to the keys generation wizard - Step 3 of 6");
    CKeyGenEnterPassword& password = *wizard.password;
    EXPECT_EQ(password.first->echoMode(), QLineEdit::Password);
    QTest::keyClicks(password.first, "sesame");
    EXPECT_EQ(password.length->value(), 6);
    QTest::keyClicks(password.first, "-opens");
    EXPECT_EQ(password.length->value(), 8);
    QTest::keyClicks(password.second, "sesame-closes");
    Click(wizard.NextButton());
    ASSERT_EQ(m_boxes.shown.size(), 1u);
    EXPECT_EQ(m_boxes.shown[0].text, "Passwords are not identical");
    EXPECT_EQ(wizard.Model().Page(), KeyGenPage::Password);
    EXPECT_TRUE(password.first->text().isEmpty()); // what was typed is gone
    QTest::mouseClick(password.hide, Qt::LeftButton, {}, QPoint(6, password.hide->height() / 2));
    EXPECT_EQ(password.first->echoMode(), QLineEdit::Normal);
    QTest::keyClicks(password.first, "sesame-opens");
    QTest::keyClicks(password.second, "sesame-opens");
    Click(wizard.NextButton());

    // 4: mouse moves; Next once 128 were counted.
    EXPECT_EQ(Title(wizard), "Welcome to the keys generation wizard - Step 4 of 6");
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    EXPECT_TRUE(wizard.BackButton()->isEnabled());
    MoveMouse(wizard, 64);
    EXPECT_EQ(wizard.random->words->value(), 128);
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    MoveMouse(wizard, 70);
    EXPECT_EQ(wizard.random->words->value(), 256);
    EXPECT_EQ(wizard.random->status->text().toStdString(), "That's enough, thanks.");
    Click(wizard.NextButton());

    // 5: the generation on its worker, the bar moving on the clock's ticks.
    EXPECT_EQ(Title(wizard), "Welcome to the keys generation wizard - Step 5 of 6");
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    EXPECT_FALSE(wizard.BackButton()->isEnabled());
    EXPECT_EQ(wizard.makeIt->announcement->text().toStdString(),
              FormatText(kTextKeyGenMakeItText, "RSA - 1024 bits"));
    TickUntil([&] { return wizard.NextButton()->isEnabled(); });
    ASSERT_TRUE(wizard.NextButton()->isEnabled());
    EXPECT_EQ(wizard.makeIt->progress->value(), 10);
    EXPECT_EQ(wizard.makeIt->status->text().toStdString(),
              "Your keypair has been generated.\nProceed to the final step.");
    Click(wizard.NextButton());

    // 6: the fingerprint; Finish stores the key.
    EXPECT_EQ(Title(wizard), "Welcome to the keys generation wizard - Step 6 of 6");
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    const std::string shown = wizard.end->fingerprint->text().toStdString();
    Click(wizard.FinishButton());
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.Result(), 2);
    auto key = m_keyring.SelectSecretKey("me@example.org", "MSN", "RSA", 0, true, {}, true);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetName(), "Laptop key");
    EXPECT_EQ(key->GetService(), "MSN");
    EXPECT_EQ(key->GetSize(), 1024u);
    EXPECT_EQ(shown, "Keys fingerprint: \n" + key->GetHash());
    EXPECT_TRUE(key->Open("sesame-opens"));
}

TEST_F(KeyGenWizardWidget, CancelWhileTheWorkerRunsClosesWhenItHasFinished) {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    CKeyGenWizardModel::Options options;
    options.generate = [&](const BaseAsymCipherEntry&, std::string_view, GeneratedKeyPair& out,
                           const std::atomic<bool>*) {
        std::unique_lock l(lock);
        entered = true;
        changed.notify_all();
        changed.wait(l, [&] { return release; });
        out.publicText = "AAAA";
        out.privateText = "00";
        return true;
    };
    CKeyGenWizard wizard(nullptr, {}, &m_boxes, std::move(options));
    wizard.SetKeyring(&m_keyring);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    Click(wizard.NextButton());
    Click(wizard.NextButton());
    m_boxes.answers.push_back(true); // no password: Yes
    Click(wizard.NextButton());
    MoveMouse(wizard, 128);
    Click(wizard.NextButton());
    {
        std::unique_lock l(lock);
        ASSERT_TRUE(changed.wait_for(l, 5s, [&] { return entered; }));
    }
    Click(wizard.CancelButton());
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_FALSE(wizard.CancelButton()->isEnabled());
    m_clock.Advance(500ms);
    EXPECT_TRUE(wizard.isVisible());
    {
        std::lock_guard l(lock);
        release = true;
        changed.notify_all();
    }
    TickUntil([&] { return !wizard.isVisible(); });
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
    EXPECT_EQ(wizard.Result(), 1);
    EXPECT_EQ(m_keyring.GetCount(), 0u);
}

} // namespace
} // namespace krel
