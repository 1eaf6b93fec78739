// The key-generation wizard's pages with sample content. With "--screenshots DIR" it saves a PNG
// of every page to DIR (keygen_*.png), on a clock that only the program moves; without, it runs
// the wizard over a keyring in a temporary home.

#include "crypto/AsymmetricCipherList.h"
#include "crypto/KeyPairGeneration.h"
#include "crypto/KrelDoc.h"
#include "foundation/ConfigManager.h"
#include "gui/keygen/KeyGenWizard.h"
#include "gui/shared/MessageBoxes.h"
#include "uikit/UiClock.h"
#include "uikit/gallery/Shots.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstring>
#include <thread>

using namespace krel;
using namespace std::chrono_literals;

namespace {

// Answers every question with Yes (the empty password of the failed run).
class YesBoxes : public CMessageBoxes {
public:
    // Returns Yes for a yes/no question and Ok for any other set of buttons; the text, caption and
    // icon are ignored.
    BoxResult Show(const std::string&, const std::string&, BoxIcon, BoxButtons buttons,
                   bool) override {
        return buttons == BoxButtons::YesNo ? BoxResult::Yes : BoxResult::Ok;
    }
};

// Moves the mouse over the random page's area to feed it entropy. Points step by 37 and 11 modulo
// the area's inner size: in a 210-wide area, move i = 1 goes to x = 5 + 37 % 200 = 42. std::max
// keeps the modulus at 1 or more when the area is 10 pixels or less.
void Moves(CKeyGenWizard& wizard, int count) {
    QWidget* area = wizard.random->area;
    for (int i = 0; i < count; ++i)
        QTest::mouseMove(area, QPoint(5 + (i * 37) % std::max(1, area->width() - 10),
                                      5 + (i * 11) % std::max(1, area->height() - 10)));
}

// Each round gives the worker thread 5 ms of real time and the wizard 100 ms of its clock, for at
// most 3000 rounds, until the model leaves Running.
void TickUntilSettled(CKeyGenWizard& wizard, CManualUiClock& clock) {
    for (int i = 0;
         i < 3000 && wizard.Model().GenerationState() == CKeyGenWizardModel::Generation::Running;
         ++i) {
        std::this_thread::sleep_for(5ms);
        clock.Advance(100ms);
    }
}

int TakeScreenshots(const QString& dir) {
    CManualUiClock clock;
    // The clock is made the default before any wizard exists, so their timers follow it; it is
    // unset again before returning.
    SetDefaultUiClock(&clock);
    gallery::Shots shots(dir);
    YesBoxes boxes;
    CKrelDoc keyring;
    {
        // A wizard whose worker waits while the generation page is taken, then makes the pair.
        std::atomic<bool> release{false};
        CKeyGenWizardModel::Options options;
        options.generate = [&release](const BaseAsymCipherEntry& entry, std::string_view entropy,
                                      GeneratedKeyPair& out, const std::atomic<bool>* stop) {
            // Spins until release is set, so the generation page can be shot while the model still
            // reports Running.
            while (!release.load())
                std::this_thread::sleep_for(1ms);
            return GenerateKeyPairWithEntropy(entry, entropy, out, stop);
        };
        CKeyGenWizard wizard(nullptr, {"MSN"}, &boxes, std::move(options));
        wizard.SetKeyring(&keyring);
        wizard.show();
        (void)QTest::qWaitForWindowExposed(&wizard);
        // Active, so that each page shows where its keyboard focus starts.
        wizard.activateWindow();
        (void)QTest::qWaitForWindowActive(&wizard);
        shots.Save(&wizard, QStringLiteral("keygen_1_welcome"));
        wizard.NextButton()->click();
        // Picks the second scheme and service entries and types an account, so the page shows
        // choices other than the defaults.
        wizard.advanced->schemes->setCurrentIndex(1);
        wizard.advanced->accounts->setCurrentText(QStringLiteral("alice@example.com"));
        wizard.advanced->services->setCurrentIndex(1);
        shots.Save(&wizard, QStringLiteral("keygen_2_cipher"));
        wizard.NextButton()->click();
        wizard.password->first->setText(QStringLiteral("sesame"));
        wizard.password->second->setText(QStringLiteral("sesame"));
        shots.Save(&wizard, QStringLiteral("keygen_3_password"));
        wizard.NextButton()->click();
        Moves(wizard, 50);
        shots.Save(&wizard, QStringLiteral("keygen_4_random"));
        Moves(wizard, 100);
        shots.Save(&wizard, QStringLiteral("keygen_4_random_enough"));
        wizard.NextButton()->click();
        // 600 ms of wizard time pass before the running picture, while the worker is still held.
        for (int i = 0; i < 6; ++i)
            clock.Advance(100ms);
        shots.Save(&wizard, QStringLiteral("keygen_5_generating"));
        // Only after that picture may the worker make the pair; TickUntilSettled then waits for
        // the result.
        release = true;
        TickUntilSettled(wizard, clock);
        shots.Save(&wizard, QStringLiteral("keygen_5_generated"));
        wizard.NextButton()->click();
        shots.Save(&wizard, QStringLiteral("keygen_6_end"));
        wizard.FinishButton()->click();
    }
    {
        // A generation that fails: the page says so and the wizard does not go on.
        CKeyGenWizardModel::Options options;
        options.generate = [](const BaseAsymCipherEntry&, std::string_view, GeneratedKeyPair&,
                              const std::atomic<bool>*) { return false; };
        // This wizard has no keyring set and is offered no services.
        CKeyGenWizard wizard(nullptr, {}, &boxes, std::move(options));
        wizard.show();
        (void)QTest::qWaitForWindowExposed(&wizard);
        // The three clicks pass the welcome, cipher and password pages with their defaults;
        // YesBoxes answers Yes to the empty password's question.
        wizard.NextButton()->click();
        wizard.NextButton()->click();
        wizard.NextButton()->click();
        Moves(wizard, 130);
        wizard.NextButton()->click();
        TickUntilSettled(wizard, clock);
        clock.Advance(100ms);
        shots.Save(&wizard, QStringLiteral("keygen_5_failed"));
    }
    SetDefaultUiClock(nullptr);
    // Fails when a picture could not be saved, or when the keyring does not hold exactly the one
    // pair from the first wizard; the failing generator adds none.
    return shots.Failed() || keyring.GetCount() != 1 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    gallery::UsePictureLook();
    CConfigManager settings;
    SetConfigManager(&settings);
    int result = 0;
    // Screenshots need the flag as the first argument and a directory after it; otherwise the real
    // wizard runs.
    if (argc >= 3 && std::strcmp(argv[1], "--screenshots") == 0) {
        result = TakeScreenshots(QString::fromLocal8Bit(argv[2]));
    } else {
        CKrelDoc keyring;
        (void)keyring.LoadKeyring();
        // Only a result of -2 from the wizard makes the exit code 1.
        result = RunKeyGenerationWizard(nullptr, keyring, {"MSN"}) == -2 ? 1 : 0;
    }
    ClearConfigManager();
    return result;
}
