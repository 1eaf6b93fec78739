#pragma once

// A folder of the fuzz process's own under the system's temporary folder: made on first use,
// removed with what it holds when the process ends normally.

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <system_error>

namespace krel::fuzz {

inline const std::filesystem::path& ProcessTempFolder() {
    // Never destroyed: the clean-up at the end of the process still reads it.
    static const std::filesystem::path* folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "krel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        auto* made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ProcessTempFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

} // namespace krel::fuzz
