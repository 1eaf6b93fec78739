#pragma once

#include <string>

namespace krel {

// Folders of every per-user file of the system. When the variable KREL_HOME is set, all of them
// live under that one folder; otherwise they follow the XDG base directories. Each call creates
// the folder (mode 0700) when it is missing and returns its path without a trailing slash.

// Keyring stores, certificate stores and other data: $KREL_HOME/data or $XDG_DATA_HOME/krel.
std::string DataFolder();
// Settings databases: $KREL_HOME/config or $XDG_CONFIG_HOME/krel.
std::string ConfigFolder();
// Sockets and lock files: $KREL_HOME/run or $XDG_RUNTIME_DIR/krel (else /tmp/krel-UID).
// The folder must be the user's own with mode 0700; a folder that is not is refused and the
// result is empty.
std::string RuntimeFolder();
// Logs ("KrelLogs" of the data folder): $KREL_HOME/logs or $XDG_STATE_HOME/krel/KrelLogs.
// The folder must be the user's own; a folder that is not is refused and the result is empty.
std::string LogFolder();
// The paths of those two folders, neither made nor checked (for messages about them).
std::string RuntimeFolderPath();
std::string LogFolderPath();
// The same for the data and settings folders.
std::string DataFolderPath();
std::string ConfigFolderPath();

// Why a folder of the user's own files cannot be used, after making it (mode 0700, with its
// parents) when it is missing: empty when it is a folder that belongs to the user; otherwise
// the reason: the system's error, or that it is a symbolic link, no folder, or another user's.
std::string PrivateFolderProblem(const std::string& path);
// The same for a folder that keeps what the user trusts (settings and keyring, certificates):
// besides PrivateFolderProblem's reasons, one that its group or everybody may write to (a sticky
// folder too) is refused, since others could put their own store or certificates in the place
// of the user's.
std::string ClosedFolderProblem(const std::string& path);

// The administrator's read-only policy database: $KREL_HOME/policy/policy.sqlite, else
// /etc/krel/policy.sqlite. Not created.
std::string PolicyDatabasePath();
// The user's settings database inside ConfigFolder(); naming it makes no folder.
std::string UserDatabasePath();

// The running program's file (what /proc/self/exe names), and its folder.
std::string ProgramPath();
std::string ProgramFolder();
// The program's own files, found from its location as the build lays them out, in the build
// tree as after an install (cmake/Layout.cmake): its loadable files (the plug-ins' folder
// "plugins" among them) and its data (help, language packs). Not created.
std::string ProgramLibraryFolder();
std::string ProgramDataFolder();

// The folder whose desktop entries the desktop starts when the user logs in:
// $XDG_CONFIG_HOME/autostart; else, when KREL_HOME is set, $KREL_HOME/autostart (a home of its
// own touches nothing of the user's); else $HOME/.config/autostart. Not created.
std::string AutostartFolder();

// Creates a folder and its missing parents with the given mode. True when it exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode = 0700);

} // namespace krel
