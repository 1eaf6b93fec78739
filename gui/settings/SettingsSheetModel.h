#pragma once

#include "gui/settings/SettingsPageModel.h"
#include "gui/settings/TabCipherModel.h"
#include "gui/settings/TabConnectionModel.h"
#include "gui/settings/TabInviteModel.h"
#include "gui/settings/TabServiceModel.h"
#include "gui/settings/TabSoundModel.h"
#include "gui/settings/TabSystemModel.h"
#include "gui/settings/TabUIModel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace krel {

class CGUIAddOn;
class CMessageBoxes;
class CSettingsCore;
class CSoundPlayer;
class UiClock;

// The settings sheet's pages for one run of the sheet: each reads the settings when made and
// writes them only on Apply; Cancel drops them. The pages shown follow the "Show...Tab"
// settings, in the order System, Interface, Connection, Sounds, IM clients, Ciphers, MSN
// Invitations; the pages that need the core are left out without one. After them come the
// settings pages of the GUI add-on plug-ins (CreatePluginPages).
class CSettingsSheetModel {
public:
    struct Options {
        CMessageBoxes* boxes = nullptr;
        CSoundPlayer* player = nullptr;
        CSettingsCore* core = nullptr; // the glue's by default (may be null)
        UiClock* clock = nullptr;      // the GUI clock by default
        // Whether the connections window shows a conversation (bypass is refused then).
        std::function<bool()> showsSessions;
        // The System page's hooks (the core's commands and the glue by default).
        std::function<void(bool)> rebindListeners;
        std::function<void(bool)> showTrayIcon;
        // The GUI add-on plug-ins in the plug-in list's order; they outlive the sheet.
        std::vector<CGUIAddOn*> guiAddOns;
    };

    // A GUI add-on plug-in's settings page, made by the plug-in for this sheet; whoever takes it
    // owns it (the sheet's window, which deletes it with itself).
    struct PluginPage {
        QWidget* page = nullptr;
        std::string caption; // the plug-in's caption, for a page without a title of its own
    };

    explicit CSettingsSheetModel(Options options);
    ~CSettingsSheetModel();
    CSettingsSheetModel(const CSettingsSheetModel&) = delete;
    CSettingsSheetModel& operator=(const CSettingsSheetModel&) = delete;

    // The program's pages shown, in order.
    [[nodiscard]] const std::vector<CSettingsPageModel*>& Pages() const { return m_pages; }
    // Asks every GUI add-on plug-in, in the list's order, for a new settings page; the pages it
    // gives go after the program's. A plug-in that offers none (null), or whose creation throws,
    // adds nothing. Called once for a sheet: each call makes new pages.
    [[nodiscard]] std::vector<PluginPage> CreatePluginPages();
    // The program's pages and the plug-ins' pages made so far.
    [[nodiscard]] int PageCount() const;
    // The page shown first for a requested index among all pages (out of range: the first).
    [[nodiscard]] int FirstPage(int requested) const;
    [[nodiscard]] bool IsModified() const;

    // Applies every modified page in order; the first page that refuses stops it (false) and
    // is the one to show (FailedPage).
    bool Apply();
    [[nodiscard]] int FailedPage() const { return m_failed; }

    [[nodiscard]] CTabSystemModel* System() { return m_system.get(); }
    [[nodiscard]] CTabUIModel* UI() { return m_ui.get(); }
    [[nodiscard]] CTabConnectionModel* Connection() { return m_connection.get(); }
    [[nodiscard]] CTabSoundModel* Sound() { return m_sound.get(); }
    [[nodiscard]] CTabServiceModel* Service() { return m_service.get(); }
    [[nodiscard]] CTabCipherModel* Cipher() { return m_cipher.get(); }
    [[nodiscard]] CTabInviteModel* Invite() { return m_invite.get(); }

private:
    std::unique_ptr<CTabSystemModel> m_system;
    std::unique_ptr<CTabUIModel> m_ui;
    std::unique_ptr<CTabConnectionModel> m_connection;
    std::unique_ptr<CTabSoundModel> m_sound;
    std::unique_ptr<CTabServiceModel> m_service;
    std::unique_ptr<CTabCipherModel> m_cipher;
    std::unique_ptr<CTabInviteModel> m_invite;
    std::vector<CSettingsPageModel*> m_pages;
    std::vector<CGUIAddOn*> m_guiAddOns;
    int m_pluginPages = 0;
    int m_failed = -1;
};

} // namespace krel
