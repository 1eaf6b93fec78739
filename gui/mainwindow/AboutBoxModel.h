#pragma once

// The about box's texts (dialog 569): the application title, the version, and the plug-ins
// that loaded, each with the kind it loaded as, so that a user can see what runs in the program.

#include "crypto/Plugins.h"

#include <string>
#include <vector>

namespace krel {

inline constexpr int kAboutDialogId = 569;
// Its OK button, which the language pack may name.
inline constexpr int kAboutOkButtonId = 1;

// Text 110, " - ", the short version, a blank line, "Plugins: " and then one line per loaded
// plug-in: "  - " + its name and its kind ("  - Certificate (Key Manager)").
[[nodiscard]] std::string AboutBoxText(const std::vector<LoadedPlugin>& plugins);

// Text 569 where the language pack has it, else "About Krel".
[[nodiscard]] std::string AboutBoxCaption();

} // namespace krel
