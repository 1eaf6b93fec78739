#pragma once

// What happens to a test plug-in, one line per event, appended to the file named by
// KREL_TEST_PLUGIN_JOURNAL (nothing when unset); the tests read it back.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

inline void PluginJournal(const std::string& line) {
    const char* path = std::getenv("KREL_TEST_PLUGIN_JOURNAL");
    if (path == nullptr)
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

} // namespace testsupport
