// The start's check of the user's folders: a settings or data folder that someone else could put
// their own store or certificates in is refused with a message that names it, and the settings
// are neither read from nor written to such a folder.

#include "foundation/StorageCheck.h"

#include "TempHome.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace krel {
namespace {

namespace fs = std::filesystem;

using StorageCheckTest = ::testsupport::TempHomeTest;

TEST_F(StorageCheckTest, FoldersThatOthersCouldChangeAreRefusedAndLeftAlone) {
    const fs::path home = m_home;
    const fs::path elsewhere = home / "elsewhere";
    // Sets the folder up as the case wants it; the rest of the home as a start makes it.
    struct Case {
        const char* name;
        const char* folder; // "config" or "data"
        bool link;          // a symbolic link to a folder elsewhere, open to everybody
        fs::perms mode;     // else the folder's own mode
        std::string message;
    };
    const std::string config = (home / "config").string();
    const std::string data = (home / "data").string();
    const Case cases[] = {
        {"settings folder as made", "config", false, fs::perms::owner_all, ""},
        {"settings folder readable by all", "config", false,
         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
             fs::perms::others_read | fs::perms::others_exec,
         ""},
        {"settings folder a link", "config", true, fs::perms::none,
         "The settings folder " + config +
             " cannot be used (it is a symbolic link). Nothing was changed."},
        {"settings folder open to all", "config", false, fs::perms::all,
         "The settings folder " + config +
             " cannot be used (it is writable by others (mode 0777)). Nothing was changed."},
        {"settings folder open to its group", "config", false,
         fs::perms::owner_all | fs::perms::group_all,
         "The settings folder " + config +
             " cannot be used (it is writable by its group (mode 0770)). Nothing was changed."},
        {"settings folder sticky and open to all", "config", false,
         fs::perms::all | fs::perms::sticky_bit,
         "The settings folder " + config +
             " cannot be used (it is writable by others (mode 1777)). Nothing was changed."},
        {"data folder a link", "data", true, fs::perms::none,
         "The data folder " + data +
             " cannot be used (it is a symbolic link). Nothing was changed."},
        {"data folder open to all", "data", false, fs::perms::all,
         "The data folder " + data +
             " cannot be used (it is writable by others (mode 0777)). Nothing was changed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reg::CloseAll();
        for (const char* folder : {"config", "data", "elsewhere"})
            fs::remove_all(home / folder);
        const fs::path folder = home / c.folder;
        if (c.link) {
            fs::create_directory(elsewhere);
            fs::permissions(elsewhere, fs::perms::all);
            fs::create_directory_symlink(elsewhere, folder);
        } else {
            fs::create_directory(folder);
            fs::permissions(folder, c.mode);
        }
        EXPECT_EQ(ProgramStorageProblem(), c.message);
        if (!c.link)
            continue;
        // Not a file is made where the link leads, not even by a read of the settings.
        EXPECT_FALSE(reg::QueryValue(HKEY_CURRENT_USER, "Software\\Velmar", "Any"));
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    fs::remove_all(elsewhere);
}

} // namespace
} // namespace krel
