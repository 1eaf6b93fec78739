/*
 * Resolves the help setting to a file path. For example, "guide.html" becomes ProgramDataFolder()
 * + "/help/guide.html".
 */
#include "gui/mainwindow/HelpDocument.h"

#include "foundation/ConfigManager.h"
#include "platform/Paths.h"

namespace krel {

std::string HelpDocumentPath(std::string_view setting) {
    if (setting.empty() || setting == "Krel Help.chm")
        setting = StringSettingTable(HelpFileLiteMSN).defaultValue;
    if (setting.starts_with('/'))
        return std::string(setting);
    return ProgramDataFolder() + "/help/" + std::string(setting);
}

} // namespace krel
