// The UI toolkit's gallery: every control of the toolkit in one window. With
// "--screenshots DIR" it saves a PNG of each control to DIR instead (on a clock that only the
// program moves, so animations stand still where the pictures want them).

#include "GalleryResources.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "uikit/AnimatedToolBar.h"
#include "uikit/ChevBar.h"
#include "uikit/CloseButton.h"
#include "uikit/ColorButton.h"
#include "uikit/ColorSampler.h"
#include "uikit/HyperLinkButton.h"
#include "uikit/InfoBarXP.h"
#include "uikit/ListCheckBox.h"
#include "uikit/MenuBarXP.h"
#include "uikit/MenuXP.h"
#include "uikit/MyBar.h"
#include "uikit/MyStatusBar.h"
#include "uikit/QtUi.h"
#include "uikit/Resources.h"
#include "uikit/TBalloon.h"
#include "uikit/ToolBarXP.h"
#include "uikit/TransparentBitmap.h"
#include "uikit/gallery/Shots.h"

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <map>

using namespace krel;
using namespace std::chrono_literals;
using gallery::Shots;

namespace {

// Answers the sample commands: a few toggles and one command that is unavailable.
class GalleryTarget : public CommandTarget {
public:
    // Returns true for every id. Ids present in m_flags flip their check state, and any other id
    // is recorded in m_last.
    bool OnCommand(int id) override {
        switch (id) {
        case 32777:
        case 32779:
        case 32780:
        case 59392:
        case 59393:
        case 32776:
            // Each of these ids is already a key of m_flags from its initializer, so operator[]
            // only flips an existing value.
            m_flags[id] = !m_flags[id];
            return true;
        default:
            m_last = id;
            return true;
        }
    }
    // Log out and Delete are always disabled. Checks are set only for ids in m_flags; count is
    // tested first so that operator[] never adds a key for other commands.
    void OnUpdateCommand(CommandState& state) override {
        if (state.id == 32782 || state.id == 32771)
            state.enabled = false; // nothing to log out, nothing selected
        if (m_flags.count(state.id))
            state.checked = m_flags[state.id];
    }
    // These are the initial check states. Only Stay on top (32777) starts unchecked.
    std::map<int, bool> m_flags{{32777, false}, {32779, true}, {32780, true},
                                {59392, true},  {59393, true}, {32776, true}};
    int m_last = 0;
};

// Builds the tray menu with its own look, a side bar carrying the product caption and Open (544)
// as the default item. The ids 544 and 543 belong to no other menu, so GalleryTarget treats them
// as plain commands.
std::unique_ptr<CMenuXP> TrayMenu() {
    auto menu = std::make_unique<CMenuXP>();
    MenuLook& look = menu->Model().Look();
    look.background = 0xF7F8F9;
    look.selectedBackground = 0xD2BDB6;
    menu->AddSideBar(std::make_unique<CMenuXPSideBar>(20, std::string(" ") + kProductCaption));
    menu->AppendItem(std::make_unique<CMenuXPText>(544, "Open"));
    menu->AppendSeparator();
    menu->AppendItem(std::make_unique<CMenuXPText>(32781, "Login..."));
    menu->AppendItem(std::make_unique<CMenuXPText>(32782, "Logout"));
    menu->AppendSeparator();
    menu->AppendItem(std::make_unique<CMenuXPText>(32768, "Configure"));
    menu->AppendSeparator();
    menu->AppendItem(std::make_unique<CMenuXPText>(543, "Exit"));
    menu->SetDefaultItem(544);
    return menu;
}

class GalleryWindow : public QMainWindow {
public:
    // The bars keep a pointer to m_target, which lives as long as the window that owns them.
    explicit GalleryWindow(UiClock& clock) : m_clock(clock) {
        setWindowTitle(QStringLiteral("Krel Lite-MSN - UI toolkit gallery"));

        // The table must be filled before MakeMenuBar, which passes the address of m_commands to
        // LoadMenu. If no table is found, m_commands keeps its default and no shortcuts are
        // created below.
        if (const auto table = FindAcceleratorTable(kProgramModule, gallery::kAccelerators))
            m_commands = CCommandTable(*table);
        m_menuBar = MakeMenuBar();
        m_menuBar->SetCommandTarget(&m_target);
        m_toolBar = MakeToolBar();
        m_toolBar->SetCommandTarget(&m_target);
        // The toolbar is refreshed after every command it triggers, so its checked buttons follow
        // the toggles in GalleryTarget.
        m_toolBar->UpdateCmdUI(m_target);
        connect(m_toolBar, &CToolBarXP::commandTriggered, this,
                [this] { m_toolBar->UpdateCmdUI(m_target); });

        m_logo = new CAnimatedToolBar("", nullptr, clock);
        m_info = new CInfoBarXP;

        // The bands go in order: menu bar, logo, toolbar, info bar. The same flag sets are reused
        // for the narrow bar in TakeScreenshots.
        m_rebar = new CChevBar;
        m_rebar->AddBand(m_menuBar, {false, true, true, false, 0});
        m_rebar->AddBand(m_logo, {false, false, false, true, 0});
        m_rebar->AddBand(m_toolBar, {true, true, true, false, 0});
        m_rebar->AddBand(m_info, {true, false, false, false, 0});
        setMenuWidget(m_rebar);

        setCentralWidget(MakeControls());

        m_connections = new CMyBar(QStringLiteral("Active connections"), 59420, this);
        auto* tree = new QTreeWidget;
        tree->setHeaderHidden(true);
        const char* groups[] = {"Authenticated and encrypted", "Encrypted", "Not encrypted"};
        const char* people[] = {"alice@example.org", "bob@example.org", "carol@example.org"};
        for (int i = 0; i < 3; ++i) {
            auto* group = new QTreeWidgetItem(tree, {QString::fromUtf8(groups[i])});
            new QTreeWidgetItem(group, {QString::fromUtf8(people[i])});
            group->setExpanded(true);
        }
        m_connections->setWidget(tree);
        addDockWidget(Qt::BottomDockWidgetArea, m_connections);

        m_status = new CMyStatusBar(this, clock);
        setStatusBar(m_status);
        m_status->SetStatusBitmap(gallery::kStatusBitmap);
        m_status->SetIndicators(
            {QStringLiteral("CAPS"), QStringLiteral("NUM"), QStringLiteral("SCRL")});
        // Returns one constant time, so whatever the status bar takes from its time source is the
        // same on every run.
        m_status->SetTimeSource([] { return std::time_t(1700000000); });
        for (const char* m :
             {"Listening on 127.0.0.1:1863", "Listening on 127.0.0.1:11863 (SOCKS 4)",
              "alice@example.org: secure conversation"})
            m_status->AddMessage(QString::fromUtf8(m));
        // Highlighting a menu entry shows its command id in the status bar.
        connect(m_menuBar->Menu(), &CMenuXP::commandHighlighted, this,
                [this](int id) { m_status->showMessage(QStringLiteral("Command %1").arg(id)); });

        // Each accelerator is formatted to key text, turned into a QShortcut and routed through
        // the menu bar's RunCommand. Ctrl+Q therefore runs 57665 the same way the Exit menu entry
        // does.
        for (const Accelerator& a : m_commands.Accelerators()) {
            const QString keys = ToQString(CBCGKeyHelper(a).Format());
            auto* shortcut = new QShortcut(QKeySequence(keys), this);
            connect(shortcut, &QShortcut::activated, this,
                    [this, id = a.command] { m_menuBar->RunCommand(id); });
        }
    }

    // Every call builds a new bar and menu. The narrow-bar pictures rely on this to get bars
    // separate from the window's own.
    CMenuBarXP* MakeMenuBar() {
        auto* bar = new CMenuBarXP;
        auto menu = std::make_unique<CMenuXP>();
        menu->LoadMenu(gallery::kMainMenu, gallery::kToolbar, 0, kProgramModule, kMagenta,
                       &m_commands);
        bar->SetMenu(std::move(menu));
        return bar;
    }

    CToolBarXP* MakeToolBar() {
        auto* bar = new CToolBarXP;
        bar->LoadToolBar(gallery::kToolbar);
        // Buttons are 26 x 24 and hold the 16 x 16 images from the strip.
        bar->SetSizes(QSize(26, 24), QSize(16, 16));
        // These four ids get the check style. Their check state comes from m_flags through
        // UpdateCmdUI.
        for (const int id : {32776, 32777, 32779, 32780})
            bar->SetCheckStyle(id);
        bar->UpdateCmdUI(m_target);
        return bar;
    }

    // The controls sit in a 2 x 2 grid: links at top left, colours at top right, the cipher list
    // at bottom left and the pictures and combo box at bottom right. Widgets that TakeScreenshots
    // photographs on their own are also kept in members.
    QWidget* MakeControls() {
        auto* panel = new QWidget;
        auto* grid = new QGridLayout(panel);

        auto* links = new QGroupBox(QStringLiteral("Links"));
        auto* linksLayout = new QVBoxLayout(links);
        m_link = new CHyperLinkButton(QStringLiteral("Krel web site"), 10);
        m_link->SetURL(Text(kTextProductSite));
        m_link->SetAlignment(CHyperLinkButton::kAlignLeft);
        m_multiLineLink = new CHyperLinkButton(
            QStringLiteral("Click here for more information about configuring Krel with various "
                           "other clients."),
            11);
        m_multiLineLink->SetMultiLine(true);
        m_multiLineLink->SetAlignment(CHyperLinkButton::kAlignLeft);
        m_multiLineLink->SetURL(Text(kTextProductPage));
        auto* notify = new CHyperLinkButton(ToQString(Text(kTextOptionsLink)), 12);
        // A notify-only link is given no URL.
        notify->SetNotifyOnly(true);
        notify->SetNormalColor(0x6E6E6E);
        notify->SetAlignment(CHyperLinkButton::kAlignRight);
        linksLayout->addWidget(m_link);
        linksLayout->addWidget(m_multiLineLink);
        linksLayout->addWidget(notify);
        grid->addWidget(links, 0, 0);

        auto* colours = new QGroupBox(QStringLiteral("Message colours"));
        auto* form = new QFormLayout(colours);
        const std::pair<const char*, ColorRef> samples[] = {
            {"Authenticated", 0x00AA00}, {"Encrypted", 0xDC0000}, {"Not encrypted", 0x0000DC}};
        // Each row pairs a colour button with a sampler of the same colour. Index 1 of the member
        // vectors is the Encrypted row that TakeScreenshots saves.
        for (const auto& [caption, colour] : samples) {
            auto* button = new CColorButton(QString::fromUtf8(caption));
            button->SetColor(colour);
            auto* sampler = new CColorSampler;
            sampler->SetColor(colour);
            sampler->setMinimumWidth(130);
            form->addRow(button, sampler);
            m_colorButtons.push_back(button);
            m_samplers.push_back(sampler);
        }
        grid->addWidget(colours, 0, 1);

        auto* listBox = new QGroupBox(QStringLiteral("Ciphers"));
        auto* listLayout = new QVBoxLayout(listBox);
        m_list = new CListCheckBox;
        m_list->AddItem("AES (Rijndael)", 0, true, 0x77DD33);
        m_list->AddItem("Twofish", 1, true, 0x8888FF);
        m_list->AddItem("Serpent", 2, false, 0xFF8888);
        m_list->AddItem("CAST-128", 3, true);
        // The last item is added with its final argument set to true, unlike the others.
        m_list->AddItem("Triple DES (not installed)", 4, false, 0, true);
        // Makes row 1 (Twofish) the current row.
        m_list->setCurrentIndex(m_list->model()->index(1, 0));
        m_list->setMinimumHeight(110);
        listLayout->addWidget(m_list);
        grid->addWidget(listBox, 1, 0);

        auto* misc = new QGroupBox(QStringLiteral("Pictures and lists"));
        auto* miscLayout = new QGridLayout(misc);
        m_picture = new CTransparentBitmap;
        m_picture->SetBitmap(kBitmapBalloonDecoration, kMagenta);
        m_close = new CCloseButton(2);
        m_combo = new QComboBox;
        for (const char* item :
             {"SOCKS 4", "SOCKS 5", "HTTP", "HTTPS", "MSN gateway", "Direct", "Automatic", "None"})
            m_combo->addItem(QString::fromUtf8(item));
        // See kFitDropProperty in XPStyle.h for how the drop list is fitted.
        FitComboDropHeight(m_combo);
        auto* balloonButton = new QPushButton(QStringLiteral("Show a balloon"));
        connect(balloonButton, &QPushButton::clicked, this,
                [this] { ShowBalloon(m_balloonCount++); });
        miscLayout->addWidget(new QLabel(QStringLiteral("Transparent bitmap:")), 0, 0);
        miscLayout->addWidget(m_picture, 0, 1);
        miscLayout->addWidget(new QLabel(QStringLiteral("Close button:")), 1, 0);
        miscLayout->addWidget(m_close, 1, 1);
        miscLayout->addWidget(m_combo, 2, 0, 1, 2);
        miscLayout->addWidget(balloonButton, 3, 0, 1, 2);
        grid->addWidget(misc, 1, 1);
        return panel;
    }

    // kind % 3 picks the kind: 0 is plain text with icon 0, 1 a link with icon 2 and the Options
    // link, and 2 a coloured balloon with icon 1. The balloon is parented to the window and
    // returned so its pictures can be taken.
    CTBalloon* ShowBalloon(int kind) {
        auto* balloon = new CTBalloon(this, m_clock);
        switch (kind % 3) {
        case 0:
            balloon->SetText("alice@example.org\nSecure conversation (authenticated)");
            balloon->SetIconIndex(0);
            break;
        case 1:
            balloon->SetText("A new version of Krel Lite-MSN is available. Click here.");
            balloon->SetURL(Text(kTextProductPage));
            balloon->SetIconIndex(2);
            balloon->EnableOptionsLink();
            break;
        default:
            balloon->SetText("bob@example.org does not run Krel: messages are not encrypted");
            balloon->SetColor(0x4040FF);
            balloon->SetIconIndex(1);
            break;
        }
        balloon->SetDelay(5);
        balloon->Create();
        return balloon;
    }

    UiClock& m_clock;
    GalleryTarget m_target;
    CCommandTable m_commands;
    CChevBar* m_rebar = nullptr;
    CMenuBarXP* m_menuBar = nullptr;
    CToolBarXP* m_toolBar = nullptr;
    CAnimatedToolBar* m_logo = nullptr;
    CInfoBarXP* m_info = nullptr;
    CMyBar* m_connections = nullptr;
    CMyStatusBar* m_status = nullptr;
    CHyperLinkButton* m_link = nullptr;
    CHyperLinkButton* m_multiLineLink = nullptr;
    std::vector<CColorButton*> m_colorButtons;
    std::vector<CColorSampler*> m_samplers;
    CListCheckBox* m_list = nullptr;
    CTransparentBitmap* m_picture = nullptr;
    CCloseButton* m_close = nullptr;
    QComboBox* m_combo = nullptr;
    int m_balloonCount = 0;
};

// The first processEvents lets the popup show and lay out before an entry is highlighted. The
// second lets the highlight be painted. A null action just shows the menu with nothing
// highlighted.
void ShowPopup(QMenu* menu, QAction* highlighted) {
    menu->popup(QPoint(40, 40));
    QApplication::processEvents();
    if (highlighted)
        menu->setActiveAction(highlighted);
    QApplication::processEvents();
}

int TakeScreenshots(const QString& dir) {
    // The manual clock becomes the default before any widget exists, so every animation and timer
    // created afterwards moves only when Advance is called.
    CManualUiClock clock;
    SetDefaultUiClock(&clock);
    // Replaces the URL opener with one that ignores the URL and reports success, so no link ever
    // opens anything.
    SetUrlOpener([](const std::string&) { return true; });
    Shots shots(dir);

    // The window is declared after the clock, so it is destroyed first and never outlives the
    // clock it uses.
    GalleryWindow window(clock);
    window.resize(820, 600);
    window.show();
    // Eight frame intervals leave the logo partway through its animation.
    clock.Advance(8 * CAnimatedToolBar::kFrameInterval); // the logo mid-animation
    shots.Save(&window, QStringLiteral("main_window"));

    // Menus: the File menu with an entry highlighted, the View menu with checks, the tray menu.
    CMenuXP* root = window.m_menuBar->Menu();
    // Updates the check and enabled states from the target before any popup is shown. Index 0 is
    // File and index 2 is View.
    root->UpdateCmdUI(window.m_target);
    CMenuXP* file = root->SubMenuAt(0);
    ShowPopup(file, file->ActionForCommand(32787));
    shots.Save(file, QStringLiteral("menu_file"));
    file->hide();
    CMenuXP* view = root->SubMenuAt(2);
    ShowPopup(view, view->ActionForCommand(32777));
    shots.Save(view, QStringLiteral("menu_view_checks"));
    view->hide();
    // The tray menu is held by a unique_ptr and deleted when this function returns.
    auto tray = TrayMenu();
    tray->UpdateCmdUI(window.m_target);
    ShowPopup(tray.get(), tray->ActionForCommand(32768));
    shots.Save(tray.get(), QStringLiteral("menu_tray_side_bar"));
    tray->hide();

    // The menu bar with its File item open.
    window.m_menuBar->OpenItem(0);
    QApplication::processEvents();
    shots.Save(window.m_menuBar, QStringLiteral("menu_bar"));
    file->hide();
    window.m_menuBar->setActiveAction(nullptr);

    // The toolbar: checked buttons, and one hot button.
    if (QWidget* hot = window.m_toolBar->widgetForAction(window.m_toolBar->ActionFor(32787))) {
        // Marks the Load keys button as under the mouse so that CXPStyle draws its hot frame
        // without any real mouse movement.
        hot->setAttribute(Qt::WA_UnderMouse, true);
        hot->update();
    }
    shots.Save(window.m_toolBar, QStringLiteral("toolbar"));
    shots.Save(window.m_info, QStringLiteral("info_bar"));
    shots.Save(window.m_logo, QStringLiteral("logo_animation"));
    // A full run of kFrameCount intervals brings the logo to the end of its animation.
    clock.Advance(CAnimatedToolBar::kFrameCount * CAnimatedToolBar::kFrameInterval);
    shots.Save(window.m_logo, QStringLiteral("logo_animation_end"));

    // A narrow bar: the chevrons show, and their drop-downs offer the hidden buttons and menus.
    {
        // The narrow bar and the new bars added to it are scoped to this block. At 150 pixels wide
        // the bands cannot fit, so chevrons appear.
        CChevBar narrow;
        CMenuBarXP* menuBar = window.MakeMenuBar();
        CToolBarXP* toolBar = window.MakeToolBar();
        narrow.AddBand(menuBar, {false, true, true, false, 0});
        narrow.AddBand(toolBar, {true, true, true, false, 0});
        narrow.resize(150, narrow.sizeHint().height());
        narrow.show();
        QApplication::processEvents();
        shots.Save(&narrow, QStringLiteral("rebar_narrow_chevrons"));
        if (auto chevron = narrow.BuildChevronMenu(toolBar)) {
            // QList::value returns null for an index out of range, and ShowPopup then just shows
            // the menu with nothing highlighted.
            ShowPopup(chevron.get(), chevron->actions().value(1));
            shots.Save(chevron.get(), QStringLiteral("menu_chevron_toolbar"));
            chevron->hide();
        }
        if (auto chevron = narrow.BuildChevronMenu(menuBar)) {
            ShowPopup(chevron.get(), chevron->actions().value(0));
            shots.Save(chevron.get(), QStringLiteral("menu_chevron_menu_bar"));
            chevron->hide();
        }
    }

    // Docking bar: docked at the bottom, docked on the left (vertical caption), floating.
    shots.Save(window.m_connections, QStringLiteral("docking_bar_bottom"));
    // Re-adding the dock to another area moves it there. resizeDocks gives it 200 pixels of width,
    // and it ends up docked at the bottom again once the pictures are taken.
    window.addDockWidget(Qt::LeftDockWidgetArea, window.m_connections);
    window.resizeDocks({window.m_connections}, {200}, Qt::Horizontal);
    QApplication::processEvents();
    shots.Save(window.m_connections, QStringLiteral("docking_bar_left"));
    window.m_connections->setFloating(true);
    window.m_connections->resize(240, 180);
    QApplication::processEvents();
    shots.Save(window.m_connections, QStringLiteral("docking_bar_floating"));
    window.m_connections->setFloating(false);
    window.addDockWidget(Qt::BottomDockWidgetArea, window.m_connections);
    QApplication::processEvents();

    // Status bar and its history tip.
    shots.Save(window.m_status, QStringLiteral("status_bar"));
    // The tip is shown only while its picture is taken, then hidden again.
    window.m_status->ShowToolTip();
    shots.Save(window.m_status->ToolTipWidget(), QStringLiteral("status_bar_history_tip"));
    window.m_status->HideToolTip();

    // Small controls one by one.
    shots.Save(window.m_link, QStringLiteral("hyperlink"));
    // The enter event is sent straight to the link, so it draws its hovered look without any real
    // mouse movement.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(window.m_link, &enter);
    shots.Save(window.m_link, QStringLiteral("hyperlink_hovered"));
    shots.Save(window.m_multiLineLink, QStringLiteral("hyperlink_multi_line"));
    shots.Save(window.m_colorButtons[1], QStringLiteral("color_button"));
    shots.Save(window.m_samplers[1], QStringLiteral("color_sampler"));
    shots.Save(window.m_list, QStringLiteral("list_check_box"));
    shots.Save(window.m_picture, QStringLiteral("transparent_bitmap"));
    shots.Save(window.m_close, QStringLiteral("close_button"));
    window.m_combo->showPopup();
    QApplication::processEvents();
    // view()->window() is the popup window that holds the list, so the picture shows the fitted
    // drop height.
    if (QWidget* popup = window.m_combo->view()->window())
        shots.Save(popup, QStringLiteral("combo_drop_height"));
    window.m_combo->hidePopup();

    // Balloons: a text with an icon, a link with the Options link, a coloured one; at full height.
    std::vector<CTBalloon*> balloons;
    balloons.reserve(3);
    for (int kind = 0; kind < 3; ++kind)
        balloons.push_back(window.ShowBalloon(kind));
    // Twenty ticks is full height, as BalloonTest traces: 116 pixels rise at 6 per tick.
    clock.Advance(20 * CBalloonAnimation::kTick);
    const char* names[] = {"balloon_text", "balloon_link_options", "balloon_coloured"};
    for (int i = 0; i < 3; ++i)
        shots.Save(balloons[static_cast<size_t>(i)], QString::fromUtf8(names[i]));
    // One halfway up.
    CTBalloon* rising = window.ShowBalloon(0);
    // Ten ticks raise a balloon 60 of its 116 pixels.
    clock.Advance(10 * CBalloonAnimation::kTick);
    shots.Save(rising, QStringLiteral("balloon_rising"));

    // Clears the default before the manual clock goes out of scope.
    SetDefaultUiClock(nullptr);
    return shots.Failed() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    gallery::UsePictureLook();
    gallery::RegisterGalleryResources();
    // The icon strip is read with 32-pixel cells and white as the transparent colour, to match how
    // GalleryResources.cpp draws it.
    CTBalloon::LoadBalloonImageList(gallery::kBalloonIcons, 32, 0xFFFFFF);

    const QStringList args = QApplication::arguments();
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--screenshots")));
    if (at >= 0) {
        // --screenshots without a DIR after it prints the usage and exits with 2. Otherwise main
        // returns what TakeScreenshots returns: 1 if any picture failed to save, else 0.
        if (at + 1 >= args.size()) {
            std::fprintf(stderr, "usage: uikit_gallery [--screenshots DIR]\n");
            return 2;
        }
        return TakeScreenshots(args[at + 1]);
    }
    GalleryWindow window(DefaultUiClock());
    window.resize(820, 600);
    window.show();
    return QApplication::exec();
}
