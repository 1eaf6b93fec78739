// A GUI add-on test plug-in built the way a real one is: it links its own private copy of the
// toolkit, and its menu, its toolbar with the toolbar's images and its settings page all come
// from inside the shared object. The program finds the menu and toolbar only through the
// plug-in's CResourceModule, which GetResourceModule hands out; nothing is registered for it in
// the program. What happens to it goes to the test plug-ins' journal.
//
// Definitions: PLUGIN_NAME (its name and caption), PLUGIN_MENU_ID and PLUGIN_TOOLBAR_ID (the ids
// it names), PLUGIN_RESOURCES (1: its module holds that menu and toolbar, the toolbar's images
// included; 0: the module is empty, so what it names cannot be loaded), PLUGIN_HANDLED_COMMAND
// (the one command id it handles; every command it gets is journalled), PLUGIN_SETTINGS_PAGE
// (1: it offers a settings page, titled by its name, whose deletion is journalled).

#include "crypto/GUIAddOn.h"
#include "testsupport/PluginJournal.h"
#include "uikit/QtUi.h"
#include "uikit/ResourceModule.h"

#include <QCheckBox>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

#ifndef PLUGIN_HANDLED_COMMAND
#define PLUGIN_HANDLED_COMMAND 0
#endif
#ifndef PLUGIN_SETTINGS_PAGE
#define PLUGIN_SETTINGS_PAGE 0
#endif

namespace {

using namespace krel;

void Event(const std::string& what) {
    testsupport::PluginJournal(std::string(PLUGIN_NAME) + " GUIAddOn " + what);
}

// The plug-in's resources: Back up keys (40001) and Restore (40002) in its menu and on its
// toolbar, whose two images are a dark green strip, and their texts (status-bar prompt, line
// feed, tool tip) in its string table.
class Resources final : public CResourceTable {
public:
    Resources() {
        if (PLUGIN_RESOURCES == 0)
            return;
        using I = MenuResourceItem;
        AddMenu(PLUGIN_MENU_ID,
                {{I::Command(40001, "&Back up keys"), I::Command(40002, "&Restore")}});
        AddToolbar(PLUGIN_TOOLBAR_ID, {16, 16, {40001, 40002}});
        QImage images(32, 16, QImage::Format_RGB32);
        images.fill(Qt::darkGreen);
        AddBitmap(PLUGIN_TOOLBAR_ID, PngBytes(images));
        AddString(40001, "Back up every key pair to a file\nBack up keys");
        AddString(40002, "Restore the key pairs of a backup\nRestore keys");
    }
};

class SettingsPage final : public QWidget {
public:
    SettingsPage() {
        setWindowTitle(QStringLiteral(PLUGIN_NAME));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QCheckBox(QStringLiteral("Back up the keys every day")));
        layout->addStretch();
    }
    ~SettingsPage() override { Event("page deleted"); }
    SettingsPage(const SettingsPage&) = delete;
    SettingsPage& operator=(const SettingsPage&) = delete;
};

class AddOn final : public CGUIAddOn {
public:
    AddOn() { Event("created"); }
    ~AddOn() override { Event("deleted"); }
    AddOn(const AddOn&) = delete;
    AddOn& operator=(const AddOn&) = delete;
    std::string GetName() const override { return PLUGIN_NAME; }
    QWidget* CreateSettingsPage() override {
        if (PLUGIN_SETTINGS_PAGE == 0)
            return nullptr;
        Event("page created");
        return new SettingsPage;
    }
    bool OnCommand(unsigned id) override {
        Event("command " + std::to_string(id));
        return PLUGIN_HANDLED_COMMAND != 0 && id == PLUGIN_HANDLED_COMMAND;
    }
    int GetMenuId() const override { return PLUGIN_MENU_ID; }
    int GetToolBarId() const override { return PLUGIN_TOOLBAR_ID; }
    const void* GetResourceModule() const override { return ModuleHandle(m_resources); }
    std::string GetCaption() const override { return PLUGIN_NAME; }
    bool Start() override {
        Event("start");
        return true;
    }
    bool Stop() override {
        Event("stop");
        return true;
    }

private:
    Resources m_resources;
};

} // namespace

KREL_PLUGIN_EXPORT float GUIAddOn_GetVersion() {
    return krel::kGUIAddOnVersion;
}
KREL_PLUGIN_EXPORT krel::CGUIAddOn* GUIAddOn_CreateInstancePtr() {
    return new AddOn;
}
