// The settings sheet with sample settings: every page over the program's own cipher and
// negotiator lists and IM client configurators (nothing listens and no client program is
// looked for or started). With "--screenshots DIR" it saves a PNG of each page to DIR; without,
// it opens the sheet.

#include "crypto/SymmetricCipherList.h"
#include "foundation/ConfigManager.h"
#include "gui/SettingsSheet.h"
#include "gui/SoundPlayer.h"
#include "gui/TabService.h"
#include "gui/gallery/Shots.h"
#include "msn/ProgramSettingsCore.h"
#include "msn/ServiceList.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/DHNegotiator.h"
#include "uikit/ListCheckBox.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace krel;

namespace {

// A configurator environment in which no client runs and none is ever started.
class QuietEnvironment : public CConfiguratorEnvironment {
public:
    ClientProcessState FindClient(const std::string&) override { return {}; }
    bool StartProgram(const std::vector<std::string>&, std::string& error) override {
        error = "not in the gallery";
        return false;
    }
    void PostStatusLine(const std::string&) override {}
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
    return shots.Failed() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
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
