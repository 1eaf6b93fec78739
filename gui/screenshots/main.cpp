// Pictures of the main window for scripts/screenshots.sh: the window with sample keys in the
// key list and sample conversations in the connections window, its menus, the tray menu, a
// conversation's balloons, the new-version strip and the tray's icons; and the window with a GUI
// add-on plug-in's menu (open, an entry highlighted with its prompt) and toolbar. Runs in a
// fresh KREL_HOME.

#include "crypto/AsymmetricCipherList.h"
#include "crypto/GUIAddOn.h"
#include "crypto/KrelDoc.h"
#include "crypto/KrelKey.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/GuiGlue.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/mainwindow/MainFrame.h"
#include "gui/mainwindow/MainFrameResources.h"
#include "gui/mainwindow/Tray.h"
#include "uikit/AnimatedToolBar.h"
#include "uikit/MenuBarXP.h"
#include "uikit/MenuXP.h"
#include "uikit/MyStatusBar.h"
#include "uikit/QtUi.h"
#include "uikit/ResourceModule.h"
#include "uikit/Resources.h"
#include "uikit/TBalloon.h"
#include "uikit/gallery/Shots.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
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

// A GUI add-on as a plug-in brings it: a menu and a toolbar of its own in its resource module,
// the toolbar's images as PNG bytes; nothing of it is registered in the program.
class SampleAddOn final : public CGUIAddOn {
public:
    SampleAddOn() {
        using I = MenuResourceItem;
        m_resources.AddMenu(
            100, {{I::Command(40001, "&Back up keys now"), I::Command(40002, "&Restore keys..."),
                   I::Separator(), I::Command(40003, "Backup &settings...")}});
        m_resources.AddToolbar(101, {16, 16, {40001, 40002, 0, 40003}});
        m_resources.AddString(40001, "Copy every key pair to the backup folder now\nBack up now");
        m_resources.AddString(40002, "Restore key pairs from a backup\nRestore");
        m_resources.AddString(40003, "Choose the backup folder and how often to back up\nSettings");
        QImage strip(48, 16, QImage::Format_RGB32);
        strip.fill(ToQColor(kMagenta));
        QPainter p(&strip);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 3; ++i) {
            const QRectF cell(i * 16 + 2.5, 2.5, 11, 11);
            p.setPen(QPen(QColor(0x2E, 0x4A, 0x7A), 1));
            p.setBrush(i == 2 ? QColor(0xD9, 0xA4, 0x1E) : QColor(0x5B, 0x8F, 0xD4));
            p.drawRoundedRect(cell, 2, 2);
            p.setPen(QPen(Qt::white, 1.6));
            p.setBrush(Qt::NoBrush);
            const QPointF c = cell.center();
            if (i == 2) {
                p.drawEllipse(c, 2.5, 2.5);
                continue;
            }
            // An arrow down into the box (back up) or up out of it (restore).
            const qreal tip = i == 0 ? 3 : -3;
            p.drawLine(c - QPointF(0, tip), c + QPointF(0, tip));
            const QPointF head[] = {c + QPointF(-3, 0), c + QPointF(0, tip), c + QPointF(3, 0)};
            p.drawPolyline(head, 3);
        }
        p.end();
        m_resources.AddBitmap(101, PngBytes(strip));
    }
    std::string GetName() const override { return "Key Backup"; }
    QWidget* CreateSettingsPage() override { return nullptr; }
    bool OnCommand(unsigned) override { return true; }
    int GetMenuId() const override { return 100; }
    int GetToolBarId() const override { return 101; }
    const void* GetResourceModule() const override { return ModuleHandle(m_resources); }
    std::string GetCaption() const override { return "Key &Backup"; }
    bool Start() override { return true; }
    bool Stop() override { return true; }

private:
    CResourceTable m_resources;
};

using gallery::Shots;

void Settle(CManualUiClock& clock) {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        clock.Advance(std::chrono::milliseconds(100));
    }
}

// The main window over sample keys, conversations and status lines, shown and settled; the
// glue's messages go to it while it lives.
class SampleWindow {
public:
    SampleWindow(CManualUiClock& clock, CSyncGuiDispatcher& dispatcher,
                 std::vector<CGUIAddOn*> addOns)
        : m_dispatcher(dispatcher), m_frame(FrameOptions(clock, std::move(addOns))) {
        m_dispatcher.SetReceiver(&m_frame.Model());
        m_frame.Model().SetKeyring(&m_keyring);
        m_frame.Model().Create();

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
                (void)m_keyring.AddKeyCopy(*key);
        m_frame.AttachKeyList(m_keyring);

        // Conversations: authenticated, encrypted, unencrypted and a group chat.
        PostSessionUpdate(Session(1, "alice@example.org", 3, {{"alice@example.org", 3}}));
        PostSessionUpdate(Session(2, "bob@example.org", 2, {{"bob@example.org", 2}}));
        PostSessionUpdate(Session(3, "dave@example.com", 1, {{"dave@example.com", 1}}));
        PostSessionUpdate(
            Session(4, "Group chat", 2,
                    {{"bob@example.org", 2}, {"carol@example.net", 2}, {"erin@example.com", 8}}));
        m_frame.StatusBar()->SetTimeSource([] { return std::time_t(1700000000); });
        for (const char* line : {"Connection received from 127.0.0.1 on port 1863 (Service: MSN)",
                                 "Connected to 65.54.239.80:1863 using Direct (Service: MSN)",
                                 "Encrypted: bob@example.org"})
            PostStatusText(line);

        m_frame.resize(760, 520);
        m_frame.Model().StartUp(true);
        m_frame.ShowMainWindow();
        QApplication::processEvents();
        clock.Advance(8 * CAnimatedToolBar::kFrameInterval);
        Settle(clock);
    }
    ~SampleWindow() {
        m_frame.DetachKeyList();
        m_dispatcher.SetReceiver(nullptr);
    }
    SampleWindow(const SampleWindow&) = delete;
    SampleWindow& operator=(const SampleWindow&) = delete;

    CMainFrame& Frame() { return m_frame; }

private:
    static CMainFrame::Options FrameOptions(CManualUiClock& clock, std::vector<CGUIAddOn*> addOns) {
        CMainFrame::Options options;
        options.useTray = false;
        options.watchSession = false;
        options.model.clock = &clock;
        options.model.guiAddOns = std::move(addOns);
        return options;
    }

    CSyncGuiDispatcher& m_dispatcher;
    CKrelDoc m_keyring;
    CMainFrame m_frame;
};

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
        SampleWindow window(clock, dispatcher, {});
        CMainFrame& frame = window.Frame();
        if (show) {
            (void)QApplication::exec();
            return 0;
        }
        shots.Save(&frame, QStringLiteral("main_window"));

        // A menu of the window, open at x under the menu bar, with its commands' states.
        const auto saveMenu = [&](CMenuXP* menu, int x, const QString& name) {
            if (menu == nullptr)
                return;
            menu->UpdateCmdUI(frame.CommandRouter());
            menu->popup(frame.mapToGlobal(QPoint(x, 28)));
            Settle(clock);
            shots.Save(menu, name);
            menu->hide();
        };
        // The File and View menus, and the View menu's "Columns" popup, filled by the key list.
        CMenuXP* root = frame.MenuBar()->Menu();
        saveMenu(root->SubMenuAt(0), 10, QStringLiteral("menu_file"));
        saveMenu(root->SubMenuAt(kViewMenuIndex), 90, QStringLiteral("menu_view"));
        saveMenu(root->SubMenuAt(kViewMenuIndex)->SubMenuAt(kColumnsMenuIndex), 90,
                 QStringLiteral("menu_view_columns"));
        // The File menu while the tray icon is hidden: Exit at its end, with its keys.
        PostShowTrayIcon(false);
        Settle(clock);
        saveMenu(root->SubMenuAt(0), 10, QStringLiteral("menu_file_without_tray"));
        PostShowTrayIcon(true);
        Settle(clock);

        // The tray menu, "Configure" selected.
        CMenuXP* tray = frame.TrayMenuWidget();
        tray->UpdateCmdUI(frame.CommandRouter());
        tray->popup(QPoint(300, 200));
        Settle(clock);
        tray->setActiveAction(tray->ActionForCommand(kCmdConfigure));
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

        // A conversation's notices, once the first balloon has gone: a key waiting for the
        // peer's acceptance, then, once accepted, the secure state in its place.
        clock.Advance(std::chrono::seconds(30));
        Settle(clock);
        const auto shownBalloon = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* balloon = qobject_cast<CTBalloon*>(w);
                    balloon != nullptr && balloon->isVisible())
                    return balloon;
            return static_cast<CTBalloon*>(nullptr);
        };
        PostNotification(9, FormatText(kTextUnknownKeyWaiting, "alice@example.org"), 7);
        Settle(clock);
        clock.Advance(std::chrono::seconds(2));
        if (CTBalloon* waiting = shownBalloon())
            shots.Save(waiting, QStringLiteral("balloon_key_waiting"));
        PostNotification(3, "Authenticated/Encrypted:\nalice@example.org", 7);
        Settle(clock);
        clock.Advance(std::chrono::seconds(2)); // the waiting one has gone down meanwhile
        if (CTBalloon* notice = shownBalloon())
            shots.Save(notice, QStringLiteral("balloon_notice"));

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
        clock.Advance(std::chrono::seconds(60)); // the balloons go
        QApplication::processEvents();
    }
    bool pluginShot = false;
    {
        // A GUI add-on plug-in's menu, open before Help, and its toolbar's band.
        SampleAddOn addOn;
        SampleWindow window(clock, dispatcher, {&addOn});
        CMainFrame& frame = window.Frame();
        for (QAction* action : frame.MenuBar()->actions()) {
            if (action->text() != QStringLiteral("Key &Backup") || action->menu() == nullptr)
                continue;
            frame.MenuBar()->setActiveAction(action);
            Settle(clock);
            QMenu* menu = action->menu();
            // Its first entry highlighted: the plug-in's prompt in the status bar.
            menu->setActiveAction(menu->actions().value(0));
            Settle(clock);
            // The popup is a window of its own: drawn over the window where it stands.
            QPixmap picture = frame.grab();
            {
                QPainter p(&picture);
                p.drawPixmap(frame.mapFromGlobal(menu->pos()), menu->grab());
            }
            shots.Save(picture, QStringLiteral("main_window_plugin"));
            menu->hide();
            pluginShot = true;
        }
    }
    QApplication::processEvents();
    if (!pluginShot)
        std::fprintf(stderr, "the plug-in's menu is missing from the menu bar\n");
    SetGuiDispatcher(nullptr);
    ClearConfigManager();
    SetDefaultUiClock(nullptr);
    return shots.Failed() || !pluginShot ? 1 : 0;
}

} // namespace
} // namespace krel

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    krel::gallery::UsePictureLook();
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--screenshots"))
        return krel::TakeScreenshots(QString::fromLocal8Bit(argv[2]), false);
    return krel::TakeScreenshots(QString(), true);
}
