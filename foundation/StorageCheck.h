#pragma once

// The checks a program makes before it relies on the user's files: a settings store that cannot
// be read must never pass for a new user's empty one (whose defaults would then be written over
// the user's settings), and a start that cannot keep its files must say so instead of going on
// half-working or ending without a word.

#include <string>

namespace krel {

// Why the settings store cannot be used, as a message for the user naming the file and what
// is wrong with it (it is left exactly as it is); empty when it can be read and written.
[[nodiscard]] std::string SettingsStoreProblem();

// The same for everything the main program keeps: its runtime folder (the single-instance
// lock and service), its log folder, its settings and data folders (the user's own, never a
// link, and writable by nobody else), then the settings store.
[[nodiscard]] std::string ProgramStorageProblem();

} // namespace krel
