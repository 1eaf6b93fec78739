/*
 * Builds the about box's text from the title text, the short version and each loaded plug-in's
 * label, and its caption from the language pack.
 */
#include "gui/mainwindow/AboutBoxModel.h"

#include "foundation/ProgramVersion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

namespace krel {

std::string AboutBoxText(const std::vector<LoadedPlugin>& plugins) {
    // With no plug-ins the text ends right after "Plugins: " and its newline.
    std::string text = Text(kTextAppTitle) + " - " + kShortVersionText + "\n\nPlugins: \n";
    for (const LoadedPlugin& plugin : plugins)
        text += "  - " + plugin.Label() + "\n";
    return text;
}

std::string AboutBoxCaption() {
    std::string caption;
    // The fallback is used only when the pack has no text 569.
    if (!LoadText(kAboutDialogId, caption))
        caption = "About Krel";
    return caption;
}

} // namespace krel
