// Pictures of the main window for scripts/screenshots.sh: the window with sample keys in the
// key list and sample conversations in the connections window, its menus, the tray menu, a
// balloon, the new-version strip and the tray's icons. Runs in a fresh KREL_HOME.

#include "crypto/AsymmetricCipherList.h"
#include "crypto/KrelDoc.h"
#include "crypto/KrelKey.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/GuiGlue.h"
#include "gui/MainFrame.h"
#include "gui/MainFrameResources.h"
#include "gui/Tray.h"
#include "gui/gallery/Shots.h"
#include "uikit/AnimatedToolBar.h"
#include "uikit/MenuBarXP.h"
#include "uikit/MenuXP.h"
#include "uikit/MyStatusBar.h"
#include "uikit/QtUi.h"
#include "uikit/TBalloon.h"

#include <QApplication>
#include <QPainter>
#include <QWindow>
#include <cryptopp/osrng.h>
#include <cstdio>
#include <memory>

namespace krel {
namespace {

std::unique_ptr<CKrelKey> MakeKey(const std::string& scheme, int bits, const std::string& name,
                                  const std::string& email, bool secret, bool open, uint64_t id) {
    const BaseAsymCipherEntry* entry =
        GetAsymmetricCipherList().Find(scheme, scheme == "RSA" ? bits : 0);
    if (entry == nullptr)
        return nullptr;
    CryptoPP::AutoSeededRandomPool rng;
    std::string publicText;
    std::string privateText;
    if (!entry->GenerateKeyPair(publicText, privateText, rng, nullptr, bits, 1024))
        return nullptr;
    CKrelKey::Fields fields;
    fields.email = email;
    fields.publicKey = publicText;
    fields.cipher = entry->GetFullName();
    fields.name = name;
    fields.trust = secret ? 2 : 1;
    fields.id = id;
    fields.service = "MSN";
    fields.creationTime = 1700000000;
    auto key = std::make_unique<CKrelKey>(fields);
    if (secret && !key->SetPrivateKey(privateText, open ? "" : "secret", open))
        return nullptr;
    return key;
}

SessionSnapshot Session(uint64_t id, const std::string& name, int level,
                        const std::vector<std::pair<std::string, int>>& people) {
    SessionSnapshot session;
    session.sessionId = id;
    session.service = "MSN";
    session.ownAccount = "me@example.org";
    session.conversationName = name;
    session.level = level;
    session.cipherName = level > 1 ? "AES-256" : "";
    for (const auto& [person, state] : people) {
        ParticipantSnapshot participant;
        participant.name = person;
        participant.state = state;
        participant.hasProgram = state == 2 || state == 3;
        participant.program = participant.hasProgram ? "Krel Lite-MSN 2.2.5" : "";
        session.participants.push_back(participant);
    }
    return session;
}

using gallery::Shots;

void Settle(CManualUiClock& clock) {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        clock.Advance(std::chrono::milliseconds(100));
    }
}

int TakeScreenshots(const QString& dir, bool show) {
    CManualUiClock clock;
    if (!show)
        SetDefaultUiClock(&clock);
    SetUrlOpener([](const std::string&) { return true; });
    CConfigManager settings;
    SetConfigManager(&settings);
    SetIntSetting(Balloon, 1);
    SetIntSetting(BalloonDelay, 10);
    CSyncGuiDispatcher dispatcher;
    SetGuiDispatcher(&dispatcher);
    Shots shots(dir);
    {
        CMainFrame::Options options;
        options.useTray = false;
        options.watchSession = false;
        options.model.clock = &clock;
        CMainFrame frame(std::move(options));
        dispatcher.SetReceiver(&frame.Model());
        CKrelDoc keyring;
        frame.Model().SetKeyring(&keyring);
        frame.Model().Create();

        // Keys: the own key pair (open), a second one still locked, and contacts' keys.
        const struct {
            const char* scheme;
            int bits;
            const char* name;
            const char* email;
            bool secret;
            bool open;
        } keys[] = {
            {"RSA", 1024, "My key", "me@example.org", true, true},
            {"ECP", 256, "Work key", "me@work.example.com", true, false},
            {"RSA", 1024, "Alice", "alice@example.org", false, false},
            {"RSA", 1024, "Bob", "bob@example.org", false, false},
            {"ECP", 256, "Carol", "carol@example.net", false, false},
        };
        uint64_t id = 0x51A7E0001;
        for (const auto& k : keys)
            if (auto key = MakeKey(k.scheme, k.bits, k.name, k.email, k.secret, k.open, id++))
                (void)keyring.AddKeyCopy(*key);
        frame.AttachKeyList(keyring);

        // Conversations: authenticated, encrypted, unencrypted and a group chat.
        PostSessionUpdate(Session(1, "alice@example.org", 3, {{"alice@example.org", 3}}));
        PostSessionUpdate(Session(2, "bob@example.org", 2, {{"bob@example.org", 2}}));
        PostSessionUpdate(Session(3, "dave@example.com", 1, {{"dave@example.com", 1}}));
        PostSessionUpdate(
            Session(4, "Group chat", 2,
                    {{"bob@example.org", 2}, {"carol@example.net", 2}, {"erin@example.com", 8}}));
        frame.StatusBar()->SetTimeSource([] { return std::time_t(1700000000); });
        for (const char* line : {"Connection received from 127.0.0.1 on port 1863 (Service: MSN)",
                                 "Connected to 65.54.239.80:1863 using Direct (Service: MSN)",
                                 "Encrypted: bob@example.org"})
            PostStatusText(line);

        frame.resize(760, 520);
        frame.Model().StartUp(true);
        frame.ShowMainWindow();
        QApplication::processEvents();
        clock.Advance(8 * CAnimatedToolBar::kFrameInterval);
        Settle(clock);
        if (show) {
            (void)QApplication::exec();
            return 0;
        }
        shots.Save(&frame, QStringLiteral("main_window"));

        // The File and View menus.
        CMenuXP* root = frame.MenuBar()->Menu();
        root->UpdateCmdUI(frame.CommandRouter());
        for (const int index : {0, 2}) {
            CMenuXP* menu = root->SubMenuAt(index);
            menu->popup(frame.mapToGlobal(QPoint(10 + index * 40, 28)));
            Settle(clock);
            shots.Save(menu,
                       index == 0 ? QStringLiteral("menu_file") : QStringLiteral("menu_view"));
            menu->hide();
        }
        // The View menu's "Columns" popup, filled by the key list.
        if (CMenuXP* columns = root->SubMenuAt(kViewMenuIndex)->SubMenuAt(kColumnsMenuIndex)) {
            columns->UpdateCmdUI(frame.CommandRouter());
            columns->popup(frame.mapToGlobal(QPoint(90, 28)));
            Settle(clock);
            shots.Save(columns, QStringLiteral("menu_view_columns"));
            columns->hide();
        }

        // The tray menu.
        CMenuXP* tray = frame.TrayMenuWidget();
        tray->UpdateCmdUI(frame.CommandRouter());
        tray->popup(QPoint(300, 200));
        Settle(clock);
        shots.Save(tray, QStringLiteral("tray_menu"));
        tray->hide();

        // A newer version: the information strip and the balloon.
        PostUpdateCheckResult(200, "2.3.0.0\nhttp://www.krel.example.org/lite-msn/2.3");
        Settle(clock);
        shots.Save(&frame, QStringLiteral("main_window_new_version"));
        clock.Advance(std::chrono::seconds(2));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* balloon = qobject_cast<CTBalloon*>(w);
                balloon != nullptr && balloon->isVisible())
                shots.Save(balloon, QStringLiteral("balloon_new_version"));

        // A conversation notice, once the first balloon has gone.
        clock.Advance(std::chrono::seconds(30));
        Settle(clock);
        PostNotification(3, "Authenticated/Encrypted:\nalice@example.org");
        Settle(clock);
        clock.Advance(std::chrono::seconds(2));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* balloon = qobject_cast<CTBalloon*>(w);
                balloon != nullptr && balloon->isVisible())
                shots.Save(balloon, QStringLiteral("balloon_notice"));

        // The tray's pictures, side by side.
        QPixmap icons(16 * 36 + 4, 40);
        icons.fill(QColor(0xC0, 0xC0, 0xC0));
        {
            QPainter p(&icons);
            int x = 4;
            for (const int resource : {501, 503, 505, 507, 509, 511, 513, 514, 515, 516}) {
                p.drawPixmap(x, 4, TrayIconImage(resource).pixmap(32, 32));
                x += 36;
            }
        }
        shots.Save(icons, QStringLiteral("tray_icons"));
        frame.DetachKeyList();
        dispatcher.SetReceiver(nullptr);
        clock.Advance(std::chrono::seconds(60)); // the balloons go
        QApplication::processEvents();
    }
    SetGuiDispatcher(nullptr);
    ClearConfigManager();
    SetDefaultUiClock(nullptr);
    return shots.Failed() ? 1 : 0;
}

} // namespace
} // namespace krel

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--screenshots"))
        return krel::TakeScreenshots(QString::fromLocal8Bit(argv[2]), false);
    return krel::TakeScreenshots(QString(), true);
}
