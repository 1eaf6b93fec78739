#pragma once

// The help document: an HTML file of the program's own, installed with the program's data
// (ProgramDataFolder() + "/help", platform/Paths.h) and opened with the desktop's default
// handler of HTML documents.

#include <string>
#include <string_view>

namespace krel {

// The file that the setting "HelpFileLite-MSN" names: an absolute path as it is, any other name
// in the program's help folder. An empty name, and the help file of older versions
// ("Krel Help.chm", a format that no Linux desktop opens), mean the program's own document
// (the setting's default).
[[nodiscard]] std::string HelpDocumentPath(std::string_view setting);

} // namespace krel
