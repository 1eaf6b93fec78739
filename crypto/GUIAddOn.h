#pragma once

#include "crypto/MainWindowHandle.h"
#include "crypto/PluginKinds.h"

#include <string>

class QWidget;

namespace krel {

class CKrelGUIInterface;

// A user-interface extension (plug-in kind GUIAddOn, version 1.21): a settings page, a menu and
// a toolbar of its own in the main window, and commands routed to it. The desktop interface
// calls operations 1 to 7; the plug-in loader calls Start and Stop. The order of the virtual
// operations is part of the plug-in interface and never changes.
class CGUIAddOn {
public:
    virtual ~CGUIAddOn() = default;

    // The plug-in's name: the disabled-plug-ins list and the duplicate check compare it.
    virtual std::string GetName() const = 0;
    // A new page for the settings sheet, owned by the sheet from then on; null for none.
    virtual QWidget* CreateSettingsPage() = 0;
    // A command of the plug-in's menu or toolbar (its own id): true when it handled it, which
    // ends the routing.
    virtual bool OnCommand(unsigned commandId) = 0;
    // Ids of its menu and toolbar among its resources; 0 for none.
    virtual int GetMenuId() const = 0;
    virtual int GetToolBarId() const = 0;
    // The plug-in's resources: the address of its CResourceModule (uikit/ResourceModule.h), an
    // object inside the plug-in that the desktop interface asks for the plug-in's menu, toolbar
    // and bitmaps, and makes current while it looks up the plug-in's texts. The plug-in loader
    // never reads it. Null: none.
    virtual const void* GetResourceModule() const = 0;
    // The caption of its menu in the main window's menu bar.
    virtual std::string GetCaption() const = 0;
    // Called once after loading (before the main window is shown) and once at exit. A start
    // that fails (false) unloads the object.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;

    // Written by the host once the main window exists.
    void AttachHost(const MainWindowHandle& mainWindow, CKrelGUIInterface* guiInterface) {
        m_mainWindow = mainWindow;
        m_guiInterface = guiInterface;
    }

protected:
    CGUIAddOn() = default;

    MainWindowHandle m_mainWindow{};
    // The GUI service table; lives as long as the program.
    CKrelGUIInterface* m_guiInterface = nullptr;
};

} // namespace krel

KREL_PLUGIN_EXPORT float GUIAddOn_GetVersion();
KREL_PLUGIN_EXPORT krel::CGUIAddOn* GUIAddOn_CreateInstancePtr();
