/*
 * Builds the page models for one sheet from the Show...Tab settings, in a fixed order that becomes
 * the tab order. It counts the plug-in pages made later, so page indexes cover both kinds. Apply
 * walks the program pages in that order and records where it stopped.
 */
#include "gui/settings/SettingsSheetModel.h"

#include "crypto/GUIAddOn.h"
#include "crypto/GuardedPluginCall.h"
#include "foundation/ConfigManager.h"
#include "foundation/SettingsCore.h"
#include "uikit/UiClock.h"

#include <optional>
#include <stdexcept>

namespace krel {

CSettingsSheetModel::CSettingsSheetModel(Options options)
    : m_guiAddOns(std::move(options.guiAddOns)) {
    // Both are dereferenced below without further checks, so a caller must supply them; the Qt
    // sheet fills in missing ones beforehand.
    if (options.boxes == nullptr || options.player == nullptr)
        throw std::invalid_argument("the settings sheet needs message boxes and a sound player");
    CMessageBoxes& boxes = *options.boxes;
    // The core may still be null after the fallback; the service and cipher pages are then left
    // out.
    CSettingsCore* core = options.core != nullptr ? options.core : GetSettingsCore();
    UiClock& clock = options.clock != nullptr ? *options.clock : DefaultUiClock();
    if (GetIntSetting(ShowSystemTab) != 0) {
        m_system = std::make_unique<CTabSystemModel>(
            boxes, CTabSystemModel::Options{std::move(options.showsSessions),
                                            std::move(options.rebindListeners),
                                            std::move(options.showTrayIcon)});
        // The main program does not offer remote connections here.
        m_system->SetShowRemoteOption(false);
        m_pages.push_back(m_system.get());
    }
    if (GetIntSetting(ShowUITab) != 0) {
        m_ui = std::make_unique<CTabUIModel>();
        m_pages.push_back(m_ui.get());
    }
    if (GetIntSetting(ShowConnectionTab) != 0) {
        m_connection = std::make_unique<CTabConnectionModel>();
        m_connection->SetInsideMainProgram(true);
        m_pages.push_back(m_connection.get());
    }
    if (GetIntSetting(ShowSoundTab) != 0) {
        m_sound = std::make_unique<CTabSoundModel>(boxes, *options.player);
        m_pages.push_back(m_sound.get());
    }
    if (core != nullptr && GetIntSetting(ShowServiceTab) != 0) {
        m_service = std::make_unique<CTabServiceModel>(*core, boxes, clock);
        m_pages.push_back(m_service.get());
    }
    if (core != nullptr && GetIntSetting(ShowCipherTab) != 0) {
        m_cipher = std::make_unique<CTabCipherModel>(*core, boxes);
        m_pages.push_back(m_cipher.get());
    }
    if (GetIntSetting(ShowMsnFtpTab) != 0) {
        m_invite = std::make_unique<CTabInviteModel>();
        m_pages.push_back(m_invite.get());
    }
}

CSettingsSheetModel::~CSettingsSheetModel() = default;

std::vector<CSettingsSheetModel::PluginPage> CSettingsSheetModel::CreatePluginPages() {
    std::vector<PluginPage> pages;
    for (CGUIAddOn* addOn : m_guiAddOns) {
        QWidget* page = GuardedPluginCall([&] { return addOn->CreateSettingsPage(); },
                                          static_cast<QWidget*>(nullptr));
        if (page == nullptr)
            continue;
        // The page is the plug-in's even when its caption cannot be had.
        auto caption =
            GuardedPluginCall([&] { return std::optional<std::string>(addOn->GetCaption()); },
                              std::optional<std::string>());
        pages.push_back({page, caption.value_or(std::string())});
    }
    // The count is added to, not set: each call's pages count toward PageCount.
    m_pluginPages += static_cast<int>(pages.size());
    return pages;
}

int CSettingsSheetModel::PageCount() const {
    return static_cast<int>(m_pages.size()) + m_pluginPages;
}

int CSettingsSheetModel::FirstPage(int requested) const {
    // For example, with four program pages and one plug-in page, 4 is kept and 5 or -1 give 0.
    return requested >= 0 && requested < PageCount() ? requested : 0;
}

bool CSettingsSheetModel::IsModified() const {
    // Plug-in pages have no modified flag here and never count.
    for (const CSettingsPageModel* page : m_pages)
        if (page->IsModified())
            return true;
    return false;
}

bool CSettingsSheetModel::Apply() {
    // It is reset first, so after a full success FailedPage is -1.
    m_failed = -1;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        // Unmodified pages are skipped. Pages before the failing one stay written and later ones
        // are not tried: with System, UI and Sound, a refusing UI gives FailedPage 1 and Sound is
        // left unwritten.
        if (m_pages[i]->IsModified() && !m_pages[i]->Apply()) {
            m_failed = static_cast<int>(i);
            return false;
        }
    }
    return true;
}

} // namespace krel
