// The way to a folder and its files: every folder from the root, every folder a symbolic link
// leads into, and the file itself are judged by what was opened, and what was opened is what is
// listed and read.

#include "platform/TrustedFolder.h"

#include "TrustedScratch.h"
#include "platform/Descriptor.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krel {
namespace {

namespace fs = std::filesystem;

// Only the user or root may change it, as the plug-in loader judges.
bool OnlyTheOwnerMayChangeIt(const FileOwnership& ownership) {
    // Mode 022 covers group and others write. Example: 0775 has 020 and is refused, and 01777
    // still has 002, so the sticky bit does not help.
    return (ownership.owner == ::geteuid() || ownership.owner == 0) && (ownership.mode & 022) == 0;
}

class TrustedFolderTest : public ::testing::Test {
protected:
    std::string At(const std::string& relative) const { return m_scratch.Path() + "/" + relative; }
    // create_directories gives any folders it makes on the way the default mode under the umask;
    // only the last one gets the mode asked for.
    std::string Folder(const std::string& relative, unsigned mode = 0755) const {
        const std::string path = At(relative);
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string Put(const std::string& relative, const std::string& bytes,
                    unsigned mode = 0644) const {
        const std::string path = At(relative);
        // Binary output keeps embedded zero bytes such as those of "a\0z". The temporary stream
        // closes at the end of the statement, before chmod sets the exact mode regardless of the
        // umask.
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), mode);
        return path;
    }
    void Link(const std::string& target, const std::string& relative) const {
        // The target is stored as given; a relative one resolves from the folder holding the link.
        ASSERT_EQ(::symlink(target.c_str(), At(relative).c_str()), 0) << relative;
    }
    static std::unique_ptr<CTrustedFolder> Open(const std::string& path, WayProblem& problem) {
        return CTrustedFolder::Open(path, OnlyTheOwnerMayChangeIt, problem);
    }

    testsupport::TrustedScratch m_scratch{"trusted-folder"};
};

TEST_F(TrustedFolderTest, AFolderOnlyItsOwnersCanChangeIsListedAndRead) {
    Folder("own/plugins", 0700);
    Put("own/plugins/b.so", "bee");
    Put("own/plugins/a.so", std::string("a\0z", 3), 0600);
    Put("own/plugins/notes.txt", "no");
    WayProblem problem;
    const auto folder = Open(At("own/plugins"), problem);
    ASSERT_TRUE(folder) << problem.path;
    EXPECT_EQ(folder->Path(), At("own/plugins"));
    // Only names ending in ".so" are listed, and they come sorted: b.so was made first but a.so is
    // first.
    EXPECT_EQ(folder->Entries(".so"), (std::vector<std::string>{"a.so", "b.so"}));
    std::string bytes;
    FileOwnership ownership;
    // nullopt means the read succeeded; 100 is the byte limit, above the three bytes read.
    ASSERT_EQ(folder->ReadFile("a.so", 100, bytes, ownership), std::nullopt);
    EXPECT_EQ(bytes, std::string("a\0z", 3));
    EXPECT_EQ(ownership.owner, ::geteuid());
    EXPECT_EQ(ownership.mode, 0600u);

    // A relative path starts at the working folder.
    const fs::path working = fs::current_path();
    // A relative path, even one with "." and ".." and a trailing slash, opens from the working
    // folder. The working folder is restored at the end so other cases start where they expect.
    fs::current_path(At("own"));
    EXPECT_TRUE(Open("plugins", problem));
    EXPECT_TRUE(Open("./plugins/../plugins/", problem));
    fs::current_path(working);
}

TEST_F(TrustedFolderTest, EveryFolderOnTheWayAndWhereALinkLeadsIsJudged) {
    Folder("open", 0777);
    Folder("open/plugins", 0700);
    Folder("sticky", 01777);
    Folder("sticky/plugins", 0700);
    Folder("group", 0775);
    Folder("group/plugins", 0755);
    Folder("own/plugins", 0700);
    Folder("own/links", 0755);
    Folder("shared", 0777);
    Link(At("own/plugins"), "shared/plugins");       // a link in a folder anybody may change
    Link(At("open/plugins"), "own/links/open");      // leads into a folder anybody may change
    Link("../plugins", "own/links/relative");        // ".." from the link's own folder
    Link(At("own/links/open"), "own/links/chain");   // a link to a link
    Link("relative/../plugins", "own/links/parent"); // ".." after a folder reached by a link

    struct Case {
        const char* name;
        std::string path;
        std::string refused; // empty: opened
        unsigned mode = 0;
    };
    // refused names the folder blamed and mode its mode. A chain is followed to its end:
    // own/links/chain leads to own/links/open, then to open/plugins, so open is blamed. For
    // shared/plugins the link's own folder is blamed, though its target is trusted. parent
    // resolves relative to own/plugins, ".." to own, then plugins: every accepted case ends in
    // own/plugins.
    const Case cases[] = {
        {"the user's folder", At("own/plugins"), ""},
        {"a relative link", At("own/links/relative"), ""},
        {"a link to the folder before", At("own/links/parent"), ""},
        {"a parent anybody may write", At("open/plugins"), At("open"), 0777},
        {"a sticky parent", At("sticky/plugins"), At("sticky"), 01777},
        {"a parent its group may write", At("group/plugins"), At("group"), 0775},
        {"a link in a folder anybody may write", At("shared/plugins"), At("shared"), 0777},
        {"a link that leads there", At("own/links/open"), At("open"), 0777},
        {"a chain of links that leads there", At("own/links/chain"), At("open"), 0777},
        {"the folder itself", At("open"), At("open"), 0777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WayProblem problem;
        const auto folder = Open(c.path, problem);
        if (c.refused.empty()) {
            ASSERT_TRUE(folder) << problem.path;
            // Path gives the folder reached, not the path passed in.
            EXPECT_EQ(folder->Path(), At("own/plugins"));
            continue;
        }
        EXPECT_FALSE(folder);
        EXPECT_EQ(problem.kind, WayProblem::Kind::Untrusted);
        EXPECT_EQ(problem.path, c.refused);
        EXPECT_TRUE(problem.folder);
        EXPECT_EQ(problem.ownership.mode, c.mode);
    }
}

// Each case gives the kind and the exact path blamed. A file that anyone but its owner may write
// (0664 or 0646) is refused itself. Going through drop (0777) blames the folder, and 101 bytes
// exceed the limit of 100. A link to itself gives TooManyLinks. A dangling link is Missing at its
// target, and a path through a file is NotAFolder at that file.
TEST_F(TrustedFolderTest, AFileIsJudgedWithTheWayItsLinkLeadsAlong) {
    Folder("own", 0755);
    Folder("drop", 0777);
    Folder("safe", 0755);
    Put("drop/x.so", "dropped");
    Put("safe/x.so", "safe");
    Put("own/group.so", "g", 0664);
    Put("own/others.so", "o", 0646);
    Put("own/big.so", std::string(101, 'b'));
    Link(At("drop/x.so"), "own/dropped.so");
    Link("../safe/x.so", "own/safe.so");
    Link(At("own/loop.so"), "own/loop.so");
    Link(At("own/none"), "own/dangling.so");
    Link(At("safe/x.so/more"), "own/through-a-file.so");
    ASSERT_EQ(::mkfifo(At("own/pipe.so").c_str(), 0600), 0);
    Folder("own/folder.so");

    WayProblem problem;
    const auto folder = Open(At("own"), problem);
    ASSERT_TRUE(folder) << problem.path;
    std::string bytes;
    FileOwnership ownership;
    // A relative link through folders that pass the check is read like a plain file.
    ASSERT_EQ(folder->ReadFile("safe.so", 100, bytes, ownership), std::nullopt);
    EXPECT_EQ(bytes, "safe");

    using Kind = WayProblem::Kind;
    struct Case {
        const char* name;
        Kind kind;
        std::string path;
        bool folder = false;
    };
    const Case cases[] = {
        {"dropped.so", Kind::Untrusted, At("drop"), true},
        {"group.so", Kind::Untrusted, At("own/group.so")},
        {"others.so", Kind::Untrusted, At("own/others.so")},
        {"big.so", Kind::TooLarge, At("own/big.so")},
        {"loop.so", Kind::TooManyLinks, At("own/loop.so")},
        {"dangling.so", Kind::Missing, At("own/none")},
        {"missing.so", Kind::Missing, At("own/missing.so")},
        {"through-a-file.so", Kind::NotAFolder, At("safe/x.so")},
        {"pipe.so", Kind::NotAFile, At("own/pipe.so")}, // and no wait for a writer
        {"folder.so", Kind::NotAFile, At("own/folder.so"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = folder->ReadFile(c.name, 100, bytes, ownership);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind, c.kind);
        EXPECT_EQ(refused->path, c.path);
        EXPECT_EQ(refused->folder, c.folder);
    }
}

TEST_F(TrustedFolderTest, WhatWasOpenedIsWhatIsUsed) {
    // Once open, the folder is the one that was judged: a folder moved away and replaced under
    // its name (by its owner: nobody else could) is not the one listed and read.
    Folder("own/plugins", 0755);
    Put("own/plugins/a.so", "judged");
    WayProblem problem;
    const auto folder = Open(At("own/plugins"), problem);
    ASSERT_TRUE(folder) << problem.path;
    // The folder is renamed and a new one is made under the old name. The open folder still lists
    // only its own a.so (b.so exists only in the new one) and reads the bytes that were judged.
    fs::rename(At("own/plugins"), At("own/moved"));
    Folder("own/plugins");
    Put("own/plugins/a.so", "swapped");
    Put("own/plugins/b.so", "swapped");
    EXPECT_EQ(folder->Entries(".so"), std::vector<std::string>{"a.so"});
    std::string bytes;
    FileOwnership ownership;
    ASSERT_EQ(folder->ReadFile("a.so", 100, bytes, ownership), std::nullopt);
    EXPECT_EQ(bytes, "judged");
}

// A file read in pieces: the same bytes in order, each piece at most kReadPieceBytes; the
// reader's answer false ends the read; the limit counts as for a whole read.
TEST_F(TrustedFolderTest, AFileIsReadInPiecesOfOneBuffer) {
    Folder("own/plugins", 0755);
    // Three whole pieces plus 1234 bytes need at least four pieces; bytes that vary with their
    // position make a lost, repeated or reordered piece show.
    std::string large(3 * kReadPieceBytes + 1234, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 31 + i / 977);
    Put("own/plugins/large.so", large);
    Put("own/plugins/small.so", "tiny");
    WayProblem problem;
    const auto folder = Open(At("own/plugins"), problem);
    ASSERT_TRUE(folder) << problem.path;
    FileOwnership ownership;
    std::string read;
    std::size_t pieces = 0;
    const auto collect = [&](std::string_view piece) {
        EXPECT_LE(piece.size(), kReadPieceBytes);
        EXPECT_FALSE(piece.empty());
        read.append(piece);
        ++pieces;
        return true;
    };
    // The limit equals the size and the read is accepted, so a file exactly at the limit is
    // allowed.
    ASSERT_EQ(folder->ReadFile("large.so", large.size(), collect, ownership), std::nullopt);
    EXPECT_EQ(read, large);
    EXPECT_GE(pieces, 4u);
    EXPECT_EQ(ownership.mode, 0644u);

    read.clear();
    ASSERT_EQ(folder->ReadFile("small.so", 4, collect, ownership), std::nullopt);
    EXPECT_EQ(read, "tiny");

    // Stopped after its first piece.
    read.clear();
    pieces = 0;
    ASSERT_EQ(folder->ReadFile(
                  "large.so", large.size(),
                  [&](std::string_view piece) {
                      read.append(piece);
                      // The first piece raises pieces to 1, and 1 < 1 is false, so the reader
                      // stops; stopping still counts as success and leaves a prefix of the file.
                      return ++pieces < 1;
                  },
                  ownership),
              std::nullopt);
    EXPECT_EQ(pieces, 1u);
    EXPECT_EQ(read, large.substr(0, read.size()));

    // Longer than the limit: refused before a byte is read.
    read.clear();
    // One byte under the size: refused as TooLarge, and the reader is never called.
    const auto refused = folder->ReadFile("large.so", large.size() - 1, collect, ownership);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, WayProblem::Kind::TooLarge);
    EXPECT_TRUE(read.empty());
}

TEST_F(TrustedFolderTest, AWayThatEndsElsewhereIsNoFolder) {
    Put("file", "x");
    Folder("closed", 0755);
    WayProblem problem;
    // A regular file is NotAFolder, a path that does not exist is Missing at that path, and an
    // empty path is Missing too.
    EXPECT_FALSE(Open(At("file"), problem));
    EXPECT_EQ(problem.kind, WayProblem::Kind::NotAFolder);
    EXPECT_FALSE(Open(At("none"), problem));
    EXPECT_EQ(problem.kind, WayProblem::Kind::Missing);
    EXPECT_EQ(problem.path, At("none"));
    EXPECT_FALSE(Open("", problem));
    EXPECT_EQ(problem.kind, WayProblem::Kind::Missing);
}

} // namespace
} // namespace krel
