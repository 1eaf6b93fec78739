// The settings sheet with sample settings: every page over the program's own cipher and
// negotiator lists and IM client configurators (nothing listens and no client program is
// looked for or started), and a sample GUI add-on plug-in's page after them. With
// "--screenshots DIR" it saves a PNG of each page to DIR; without, it opens the sheet.

#include "crypto/GUIAddOn.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/ConfigManager.h"
#include "gui/settings/SettingsSheet.h"
#include "gui/settings/TabService.h"
#include "gui/shared/SoundPlayer.h"
#include "msn/ProgramSettingsCore.h"
#include "msn/ServiceList.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/DHNegotiator.h"
#include "uikit/ListCheckBox.h"
#include "uikit/gallery/Shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace krel;

namespace {

// A configurator environment in which no client runs and none is ever started.
class QuietEnvironment : public CConfiguratorEnvironment {
public:
    std::vector<ClientProcessState> FindClients(const std::vector<std::string>& names) override {
        return std::vector<ClientProcessState>(names.size());
    }
    bool StartProgram(const std::vector<std::string>&, std::string& error) override {
        error = "not in the gallery";
        return false;
    }
    void PostStatusLine(const std::string&) override {}
};

// A GUI add-on plug-in with a settings page of its own, as a plug-in makes it.
class SampleAddOn final : public CGUIAddOn {
public:
    std::string GetName() const override { return "Key Backup"; }
    QWidget* CreateSettingsPage() override {
        auto* page = new QWidget;
        page->setWindowTitle(QStringLiteral("Key Backup"));
        auto* group = new QGroupBox(QStringLiteral("Backups of the keyring"), page);
        auto* form = new QFormLayout(group);
        auto* daily = new QCheckBox(QStringLiteral("Back up the keyring every day"));
        daily->setChecked(true);
        form->addRow(daily);
        form->addRow(QStringLiteral("Folder:"),
                     new QLineEdit(QStringLiteral("/home/alice/Backups")));
        auto* keep = new QSpinBox;
        keep->setRange(1, 99);
        keep->setValue(7);
        form->addRow(QStringLiteral("Copies kept:"), keep);
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(group);
        layout->addStretch();
        return page;
    }
    bool OnCommand(unsigned) override { return false; }
    int GetMenuId() const override { return 0; }
    int GetToolBarId() const override { return 0; }
    const void* GetResourceModule() const override { return nullptr; }
    std::string GetCaption() const override { return "Key &Backup"; }
    bool Start() override { return true; }
    bool Stop() override { return true; }
};

// Sample settings: a proxy, two sounds in a folder of WAV files, colours, forced ports.
void SampleSettings(const std::string& home) {
    const std::filesystem::path sounds = std::filesystem::path(home) / "Sounds";
    std::filesystem::create_directories(sounds);
    for (const char* name : {"chimes.wav", "ding.wav", "notify.wav", "ringout.wav", "tada.wav"})
        std::ofstream(sounds / name) << "RIFF";
    SetStringSetting(SoundRSA, (sounds / "tada.wav").string());
    SetStringSetting(SoundDH, (sounds / "chimes.wav").string());
    SetStringSetting(SoundError, (sounds / "ding.wav").string());
    SetIntSetting(UseSettingsFromDefaultClients, 0);
    SetIntSetting(ProxyType, 5);
    SetStringSetting(SOCKS5ProxyName, "proxy.example.org");
    SetStringSetting(SOCKS5ProxyUser, "alice");
    if (CConfigManager* settings = GetConfigManager())
        settings->SetProxyPassword(static_cast<int>(ProxyPasswordType::SOCKS5), "sample");
    SetIntSetting(KrelFTPForce, 1);
    SetStringSetting(KrelFTPHost, "203.0.113.7");
    SetIntSetting(KrelFTPPort, 65530);
    SetIntSetting(KrelFTPAsk, 1);
    SetIntSetting(BalloonDelay, 8);
}

int TakeScreenshots(const QString& dir, CSettingsSheetModel::Options options) {
    gallery::Shots shots(dir);
    CSettingsSheet sheet(std::move(options));
    sheet.resize(sheet.minimumSizeHint().expandedTo(QSize(470, 520)));
    sheet.show();
    const char* names[] = {"settings_system",     "settings_interface",  "settings_connection",
                           "settings_sounds",     "settings_im_clients", "settings_ciphers",
                           "settings_invitations"};
    for (int page = 0; page < sheet.Tabs().count() && page < 7; ++page) {
        sheet.Tabs().setCurrentIndex(page);
        if (page == 3)
            sheet.Model().Sound()->SelectRow(1);
        sheet.Page(page)->Refresh();
        shots.Save(&sheet, QString::fromUtf8(names[page]));
    }
    // The IM clients page with the other client's panel.
    sheet.Tabs().setCurrentIndex(4);
    if (auto* page = qobject_cast<CTabService*>(sheet.Page(4))) {
        auto* list = qobject_cast<CListCheckBox*>(page->Control(CTabServiceModel::kCtlClients));
        list->setCurrentIndex(list->model()->index(list->Count() - 1, 0));
        shots.Save(&sheet, QStringLiteral("settings_im_clients_other"));
    }
    // The plug-in's page, after the program's.
    sheet.Tabs().setCurrentIndex(sheet.Tabs().count() - 1);
    shots.Save(&sheet, QStringLiteral("settings_plugin"));
    return shots.Failed() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    gallery::UsePictureLook();
    const char* home = std::getenv("KREL_HOME");
    if (home == nullptr) {
        std::fprintf(stderr, "settings_gallery: set KREL_HOME to a folder of sample settings\n");
        return 2;
    }
    CConfigManager settings;
    SetConfigManager(&settings);
    SampleSettings(home);

    QuietEnvironment environment;
    ServiceList services;
    services.Init(&environment);
    // The SOCKS listener as the configurators hear of it; the listed clients are off.
    for (size_t i = 0; CAbstractIMClientConfigurator* c = services.GetConfiguratorAt(i); ++i) {
        if (c->Section() == "Trillian" || c->Section() == "Miranda")
            c->SetEnabled(false);
        c->AddService("MSN", 1, "127.0.0.1", 11863);
    }
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
    RegisterDHNegotiator(negotiators);
    CProgramSettingsCore core(services, ciphers, negotiators);

    CSilentSoundPlayer player;
    CSettingsSheetModel::Options options;
    options.player = &player;
    options.core = &core;
    options.showsSessions = [] { return false; };
    options.rebindListeners = [](bool) {};
    options.showTrayIcon = [](bool) {};
    SampleAddOn addOn;
    options.guiAddOns = {&addOn};

    const QStringList args = QApplication::arguments();
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--screenshots")));
    int result = 0;
    if (at >= 0 && at + 1 < args.size())
        result = TakeScreenshots(args[at + 1], std::move(options));
    else
        result = RunSettingsSheet(nullptr, 0, std::move(options)) ? 0 : 1;
    ClearConfigManager();
    return result;
}
