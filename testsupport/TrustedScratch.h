#pragma once
// A scratch folder for tests of what the program trusts only along a way that nobody else can
// change (plug-ins): made in the build folder's "testing" folder, whose way from the root is the
// build folder's own, since a temporary folder such as /tmp is writable by everybody. A build
// folder whose way someone else could change fails the test that asks for one, saying which
// folder it is. Mode 0755, so that a test may run a program as another user in it; removed with
// its contents at the end.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

class TrustedScratch {
public:
    explicit TrustedScratch(const std::string& name = "scratch") {
        const std::filesystem::path base = std::filesystem::path(KREL_BINARY_DIR) / "testing";
        std::filesystem::create_directories(base);
        ::chmod(base.c_str(), 0755);
        for (std::filesystem::path way = base; way != way.parent_path(); way = way.parent_path())
            Check(way);
        Check("/");
        std::string pattern = (base / (name + ".XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder in " + base.string());
        ::chmod(pattern.c_str(), 0755);
        m_path = pattern;
    }
    ~TrustedScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TrustedScratch(const TrustedScratch&) = delete;
    TrustedScratch& operator=(const TrustedScratch&) = delete;

    const std::string& Path() const { return m_path; }

private:
    static void Check(const std::filesystem::path& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
            (st.st_mode & 022) != 0)
            throw std::runtime_error(folder.string() +
                                     " is writable by others or not the user's or root's: the "
                                     "tests need a build folder that nobody else can change");
    }

    std::string m_path;
};

} // namespace testsupport
