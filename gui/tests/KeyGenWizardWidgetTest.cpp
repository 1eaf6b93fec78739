// The key-generation wizard as a window on the offscreen platform, driven with QTest: buttons,
// the caption of each page, typed passwords, mouse moves over the entropy area, the generation
// ticks on the GUI clock, the fingerprint, Finish into the keyring, and Cancel while the worker
// runs.

#include "GuiTestSupport.h"
#include "QtTestApp.h"
#include "crypto/AsymmetricCipherList.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/keygen/KeyGenWizard.h"
#include "uikit/TransparentBitmap.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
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

    CManualUiClock m_clock;
    test::ScriptedBoxes m_boxes;
};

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
