#pragma once

// The desktop interface lives in a module of its own (KrelLite-MSN-desktop.so, app/DesktopParts.h
// and the screens of gui/ with Qt), which the program loads only when there is a display: a
// program without one never maps the desktop libraries. The module is looked for among the
// program's own loadable files (ProgramLibraryFolder), in the build tree as after an install.
// Without it the program runs as it does without a display.

#include "app/KrelAppParts.h"

#include <memory>
#include <string>

namespace krel {

// The module's file name and the one function it exports: it makes the desktop's parts (the
// Qt application on the display of the environment) and hands them over.
inline constexpr const char* kDesktopModuleName = "KrelLite-MSN-desktop.so";
inline constexpr const char* kDesktopPartsFactory = "KrelCreateDesktopParts";
using DesktopPartsFactory = CKrelAppParts*(int* argc, char** argv);

// Whether the environment names a display for the desktop interface.
[[nodiscard]] bool HasDisplay();

// Loads the module and makes the desktop's parts; null when it cannot (error says why). The
// module stays loaded until the process ends.
[[nodiscard]] std::unique_ptr<CKrelAppParts> LoadDesktopParts(int& argc, char** argv,
                                                              std::string& error);

} // namespace krel
