/*
 * Tests the file helpers in a temporary home folder: capped whole-file reads, atomic replacement,
 * private files that must have mode 0600, and private logs opened for append. Put writes each
 * fixture, and every check compares both the returned status and what is on disk.
 */
#include "platform/Files.h"

#include "TempHome.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace krel {
namespace {

using FilesTest = ::testsupport::TempHomeTest;

// chmod after the write sets exactly the mode asked for, whatever the umask did at creation.
std::string Put(const std::string& path, std::string_view data, unsigned mode) {
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<long>(data.size()));
    ::chmod(path.c_str(), mode);
    return path;
}

TEST_F(FilesTest, ReadsWholeFilesWithinTheCap) {
    const std::string withNul("a\0b", 3);
    const std::string path = Put(m_home + "/f", withNul, 0644);
    std::string out;
    ASSERT_EQ(ReadFileCapped(path, 3, out), FileStatus::Ok);
    EXPECT_EQ(out, withNul); // every byte, NUL included
    // The cap includes its own value: three bytes with a cap of 3 are Ok, and with a cap of 2 they
    // are TooLarge.
    EXPECT_EQ(ReadFileCapped(path, 2, out), FileStatus::TooLarge);
    EXPECT_EQ(ReadFileCapped(m_home + "/none", 10, out), FileStatus::Missing);
    EXPECT_EQ(ReadFileCapped(m_home, 10, out), FileStatus::CannotOpen); // a folder
    ASSERT_EQ(::mkfifo((m_home + "/pipe").c_str(), 0600), 0);
    // The FIFO has no writer, yet the call returns CannotOpen instead of waiting in open.
    EXPECT_EQ(ReadFileCapped(m_home + "/pipe", 10, out), FileStatus::CannotOpen); // no hang
}

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoTemporary) {
    const std::string path = Put(m_home + "/k.kkf", "old", 0644);
    ASSERT_EQ(WriteFileAtomically(path, "new text", 0600), FileStatus::Ok);
    std::string out;
    ASSERT_EQ(ReadFileCapped(path, 100, out), FileStatus::Ok);
    EXPECT_EQ(out, "new text");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only k.kkf is left in the home folder, so the replacement left no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_home),
                            std::filesystem::directory_iterator{}),
              1);
    int error = 0;
    // A missing parent folder gives WriteError and reports ENOENT through the last argument.
    EXPECT_EQ(WriteFileAtomically(m_home + "/no/such/folder/x", "x", 0644, &error),
              FileStatus::WriteError);
    EXPECT_EQ(error, ENOENT);
}

TEST_F(FilesTest, PrivateFilesMustBeTheUsersOwnWithMode0600) {
    const std::string path = m_home + "/key";
    ASSERT_EQ(CreatePrivateFileOnce(path, "secret"), FileStatus::Ok);
    // A second create on an existing path reports Exists, and the read below still gives the first
    // content.
    EXPECT_EQ(CreatePrivateFileOnce(path, "other"), FileStatus::Exists);
    std::string out;
    ASSERT_EQ(ReadPrivateFile(path, 100, out), FileStatus::Ok);
    EXPECT_EQ(out, "secret");

    // Every mode other than exactly 0600 is BadMode, the narrower 0400 included.
    const struct {
        unsigned mode;
        FileStatus expected;
    } modes[] = {{0600, FileStatus::Ok},
                 {0644, FileStatus::BadMode},
                 {0400, FileStatus::BadMode},
                 {0660, FileStatus::BadMode}};
    for (const auto& m : modes) {
        ::chmod(path.c_str(), m.mode);
        EXPECT_EQ(ReadPrivateFile(path, 100, out), m.expected) << std::oct << m.mode;
    }
    ::chmod(path.c_str(), 0600);
    ASSERT_EQ(::symlink(path.c_str(), (m_home + "/link").c_str()), 0);
    // A link to a valid private file is refused, so the path given must be the file itself.
    EXPECT_EQ(ReadPrivateFile(m_home + "/link", 100, out), FileStatus::CannotOpen);
    EXPECT_EQ(ReadPrivateFile(m_home + "/none", 100, out), FileStatus::Missing);
    // The file's six bytes are over the cap of 3.
    EXPECT_EQ(ReadPrivateFile(path, 3, out), FileStatus::TooLarge);
}

TEST_F(FilesTest, AnAppendedLogIsPrivateAndNeverFollowsALink) {
    const std::string path = m_home + "/program.log";
    for (const char* line : {"one\n", "two\n"}) {
        std::FILE* file = OpenPrivateFileForAppend(path);
        ASSERT_NE(file, nullptr);
        std::fputs(line, file);
        std::fclose(file);
    }
    std::string out;
    ASSERT_EQ(ReadPrivateFile(path, 100, out), FileStatus::Ok) << "mode 0600, the user's own";
    EXPECT_EQ(out, "one\ntwo\n");
    // A mode that grew is put back.
    ::chmod(path.c_str(), 0644);
    // Opening the log again for append puts the widened mode 0644 back to 0600, as the read after
    // it shows.
    std::FILE* file = OpenPrivateFileForAppend(path);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(ReadPrivateFile(path, 100, out), FileStatus::Ok);
    // A link (to somebody else's file, say) is refused; so is a folder.
    ASSERT_EQ(::symlink(path.c_str(), (m_home + "/link.log").c_str()), 0);
    // Both the link and the folder give a null FILE pointer.
    EXPECT_EQ(OpenPrivateFileForAppend(m_home + "/link.log"), nullptr);
    EXPECT_EQ(OpenPrivateFileForAppend(m_home), nullptr);
}

} // namespace
} // namespace krel
