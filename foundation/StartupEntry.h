#pragma once

// The program's start when the user logs in: a desktop entry in the XDG autostart folder
// (AutostartFolder(), platform/Paths.h), which every desktop that follows the XDG autostart
// rules starts at log-in. The "Launch" setting writes and removes it (CConfigManager).

#include <optional>
#include <string>
#include <string_view>

namespace krel {

// The entry's file name: the same desktop file id as the program's menu entry.
inline constexpr char kStartupEntryFileName[] = "krel-lite-msn.desktop";

// The entry's path in the autostart folder.
[[nodiscard]] std::string StartupEntryPath();

// The text of an entry that starts the program at that path.
[[nodiscard]] std::string StartupEntryText(std::string_view programPath);

// The program that an entry's text starts: the first word of its Exec key in the
// "[Desktop Entry]" group, with the desktop entry's quoting and escapes undone. Nothing when it
// has none.
[[nodiscard]] std::optional<std::string> StartupEntryProgram(std::string_view entryText);

// An argument of a desktop entry's Exec key as the key's value is written in the file: quoted
// where the rules of desktop entries want it, "%" doubled, backslashes escaped.
[[nodiscard]] std::string DesktopExecArgument(std::string_view argument);

// Makes sure the entry starts the program at that path: writes it when it is missing, cannot
// be read, or starts another program (another copy of this one); an entry that already starts
// it is left as it is. True when the entry is right afterwards.
bool WriteStartupEntry(const std::string& programPath);

// Removes the entry; true when there is none afterwards.
bool RemoveStartupEntry();

} // namespace krel
