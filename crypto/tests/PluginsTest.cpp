// The plug-in loader with the signed test plug-ins the build makes (tests/plugins): kinds and
// versions, refused files, the one read of a file, the disabled list, duplicates, start, stop
// and teardown order, failed starts, and the key-manager lookups. The test plug-ins write what
// happens to them into a journal file.

#include "crypto/Plugins.h"

#include "CryptoTestSupport.h"
#include "OwnDescriptors.h"
#include "PluginTestKey.h"
#include "ScopedEnvironment.h"
#include "TrustedScratch.h"
#include "crypto/KrelGUIInterface.h"
#include "crypto/PluginSignature.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krel {
namespace {

namespace fs = std::filesystem;

class PluginsTest : public test::CryptoTest {
protected:
    PluginsTest() { fs::create_directories(m_folder); }

    // Copies a test plug-in the build made (signed) into the test's plug-in folder.
    fs::path Install(const std::string& plugin, const std::string& as = {}) {
        const fs::path target = m_folder / (as.empty() ? plugin + ".so" : as);
        fs::copy_file(fs::path(KREL_TEST_PLUGIN_DIR) / (plugin + ".so"), target,
                      fs::copy_options::overwrite_existing);
        return target;
    }

    std::vector<std::string> Journal() const {
        std::vector<std::string> lines;
        std::ifstream in(m_journal);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool JournalHas(const std::string& line) const {
        const auto lines = Journal();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    void ClearJournal() const { fs::remove(m_journal); }

    template <typename T>
    static std::vector<std::string> Names(const std::vector<T*>& objects) {
        std::vector<std::string> names;
        for (T* object : objects)
            names.push_back(object->GetName());
        return names;
    }

    // The plug-in folder, where the whole way to it is trusted (a temporary folder is not).
    const ::testsupport::TrustedScratch m_scratch{"plugins-test"};
    const fs::path m_folder = fs::path(m_scratch.Path()) / "plugins";
    const fs::path m_journal = File("journal");
    testsupport::ScopedEnvironment m_environment{{"KREL_TEST_PLUGIN_JOURNAL", m_journal.c_str()}};
};

using Strings = std::vector<std::string>;

TEST_F(PluginsTest, OneObjectForEachKindOfTheRightVersion) {
    const auto path = Install("two_kinds");
    CPlugins plugins(testsupport::TestPluginHost());
    EXPECT_EQ(plugins.LoadPlugin(path, ""), PluginLoadResult::Loaded);
    // The key manager answers the version 1.32; the message processor 1.22 instead of 1.21.
    EXPECT_EQ(Names(plugins.KeyManagers()), Strings{"Pair"});
    EXPECT_TRUE(plugins.MessageProcessors().empty());
    EXPECT_TRUE(plugins.AuthenticatedNegotiators().empty());
    EXPECT_EQ(Journal(), (Strings{"Pair loaded", "Pair KeyManager created"}));

    // A shared object that exports every kind gives one object of each, and the negotiator is
    // asked its id and whether it is usable at all.
    CPlugins all(testsupport::TestPluginHost());
    EXPECT_EQ(all.LoadPlugin(Install("alpha"), ""), PluginLoadResult::Loaded);
    EXPECT_EQ(Names(all.AuthenticatedNegotiators()), Strings{"Alpha"});
    EXPECT_EQ(Names(all.GUIAddOns()), Strings{"Alpha"});
    EXPECT_EQ(Names(all.KeyManagers()), Strings{"Alpha"});
    EXPECT_EQ(Names(all.MessageProcessors()), Strings{"Alpha"});
    EXPECT_EQ(Names(all.CryptoAccessors()), Strings{"Alpha"});
    // As the about box lists them: by kind in its order, named for the user.
    Strings labels;
    for (const LoadedPlugin& loaded : all.LoadedPlugins())
        labels.push_back(loaded.Label());
    EXPECT_EQ(labels, (Strings{"Alpha (GUI)", "Alpha (Key Manager)", "Alpha (Cryptographic)",
                               "Alpha (Message Processing)", "Alpha (Krel Crypto Access)"}));
    EXPECT_EQ(all.NegotiatorId(all.AuthenticatedNegotiators()[0]), 700);
    EXPECT_TRUE(JournalHas("Alpha Negotiator id?"));
    EXPECT_TRUE(JournalHas("Alpha Negotiator usable? (any)"));
    // The objects are called through their interfaces across the boundary.
    std::string body = "hello";
    all.MessageProcessors()[0]->ProcessOutgoingText(body, "MSN", "me", "me", {"me", "you"}, 2, 1);
    EXPECT_EQ(body, "hello [out:Alpha]");
}

TEST_F(PluginsTest, RefusedFilesNeverRun) {
    // The test plug-ins are signed with the test key, which the system's key is not.
    const std::string signedImage = test::ReadFile(fs::path(KREL_TEST_PLUGIN_DIR) / "beta.so");
    ASSERT_TRUE(VerifySignedImage(signedImage, *testsupport::PluginTestKey()));
    EXPECT_FALSE(VerifyPluginSignature(signedImage));
    const std::string content(StripSignatureTrailer(signedImage));
    std::string flipped = signedImage;
    flipped[content.size() / 2] ^= 0x01;
    // A text file signed properly is no shared object.
    const auto signer = CreateSignerFromPem(test::ReadFile(KREL_BUILD_SIGNING_KEY));
    ASSERT_TRUE(signer);
    const std::string text(4096, 'x');
    const std::string signedText = text + *MakeSignatureTrailer(text, *signer);
    // The same plug-in signed by a key of the right kind that is not the build's own.
    OpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -pkeyopt rsa_keygen_pubexp:17 "
            "-out " +
            Path("other.pem"));
    const auto otherSigner = CreateSignerFromPem(test::ReadFile(File("other.pem")));
    ASSERT_TRUE(otherSigner);
    const std::string otherKey = content + *MakeSignatureTrailer(content, *otherSigner);

    // Each refusal is one line of the log that names the file and says why.
    const std::string otherSignature = "its signature is not one of the key this program trusts, "
                                       "or it was changed after it was signed.";
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // nothing: the path is a folder
        PluginLoadResult result;
        std::string why;
    };
    const Case cases[] = {
        {"unsigned", content, PluginLoadResult::BadSignature, "it is not signed."},
        {"one flipped byte", flipped, PluginLoadResult::BadSignature, otherSignature},
        {"signed by another key", otherKey, PluginLoadResult::BadSignature, otherSignature},
        {"signed text", signedText, PluginLoadResult::CannotLoad, "the system cannot load it ("},
        {"empty file", std::string(), PluginLoadResult::BadSignature, "it is not signed."},
        {"a folder", std::nullopt, PluginLoadResult::CannotRead, "it is no regular file."},
    };
    const fs::path path = m_folder / "beta.so";
    const std::string named = "The plug-in \"" + path.string() + "\" was not loaded: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        if (c.bytes)
            test::WriteFile(path, *c.bytes);
        else
            fs::create_directory(path);
        Strings log;
        CPlugins plugins(
            testsupport::TestPluginHost([&](const std::string& line) { log.push_back(line); }));
        EXPECT_EQ(plugins.LoadPlugin(path, ""), c.result);
        EXPECT_TRUE(plugins.KeyManagers().empty());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].starts_with(named + c.why)) << log[0];
    }
    Strings log;
    CPlugins plugins(
        testsupport::TestPluginHost([&](const std::string& line) { log.push_back(line); }));
    EXPECT_EQ(plugins.LoadPlugin(m_folder / "missing.so", ""), PluginLoadResult::CannotRead);
    EXPECT_EQ(log, Strings{"The plug-in \"" + (m_folder / "missing.so").string() +
                           "\" was not loaded: it does not exist."});
    // Not one line of the refused plug-in's code ran.
    EXPECT_TRUE(Journal().empty());

    // A host that trusts only the system's key, as the program is, runs no test plug-in.
    {
        Strings refusals;
        CPlugins program([&](const std::string& line) { refusals.push_back(line); });
        const fs::path testSigned = Install("beta", "test-signed.so");
        EXPECT_EQ(program.LoadPlugin(testSigned, ""), PluginLoadResult::BadSignature);
        EXPECT_EQ(refusals, Strings{"The plug-in \"" + testSigned.string() +
                                    "\" was not loaded: " + otherSignature});
        EXPECT_TRUE(Journal().empty());
    }

    // A signed shared object without any kind is loaded, and nothing is accepted.
    log.clear();
    const fs::path empty = Install("empty");
    EXPECT_EQ(plugins.LoadPlugin(empty, ""), PluginLoadResult::NothingAccepted);
    EXPECT_EQ(Journal(), Strings{"Empty loaded"});
    EXPECT_EQ(log, Strings{"The plug-in \"" + empty.string() +
                           "\" was not loaded: it offers no plug-in of a version this program "
                           "uses."});
}

TEST_F(PluginsTest, TheWholeWayToAPluginIsJudged) {
    // The user's own plug-in folder is trusted; what others may change on the way to it, or on
    // the way a link in it leads along, is not, whatever the folder or file itself looks like.
    const fs::path base = m_folder.parent_path();
    const auto folder = [&](const std::string& name, fs::perms mode) {
        fs::create_directories(base / name);
        fs::permissions(base / name, mode);
        return base / name;
    };
    const fs::path open = folder("open", fs::perms::all);
    const fs::path sticky = folder("sticky", fs::perms::all | fs::perms::sticky_bit);
    const fs::path shared = folder("shared", fs::perms::all);
    folder("open/plugins", fs::perms::owner_all);
    folder("sticky/plugins", fs::perms::owner_all);
    fs::create_symlink(m_folder, shared / "mine");
    fs::copy_file(fs::path(KREL_TEST_PLUGIN_DIR) / "beta.so", open / "plugins" / "beta.so");
    fs::copy_file(fs::path(KREL_TEST_PLUGIN_DIR) / "beta.so", sticky / "plugins" / "beta.so");
    fs::copy_file(fs::path(KREL_TEST_PLUGIN_DIR) / "alpha.so", open / "alpha.so");
    Install("beta");
    fs::create_symlink(open / "alpha.so", m_folder / "dropped.so");

    struct Case {
        const char* name;
        fs::path folder;
        std::string line; // "@" stands for the folder
        Strings loaded;
    };
    const std::string writable = " is writable by others (mode 0777), so someone else could have "
                                 "put code there.";
    const Case cases[] = {
        {"the user's folder, a link in it leading into a folder anybody may change",
         m_folder,
         "The plug-in \"@/dropped.so\" was not loaded: the folder \"" + open.string() +
             "\" on the way to it" + writable,
         {"Beta"}},
        {"a parent folder anybody may change",
         open / "plugins",
         "No plug-in was loaded from the folder \"@\": the folder \"" + open.string() +
             "\" on the way to it" + writable,
         {}},
        {"a sticky parent folder",
         sticky / "plugins",
         "No plug-in was loaded from the folder \"@\": the folder \"" + sticky.string() +
             "\" on the way to it is writable by others (mode 1777), so someone else could "
             "have put code there.",
         {}},
        {"a link in a folder anybody may change",
         shared / "mine",
         "No plug-in was loaded from the folder \"@\": the folder \"" + shared.string() +
             "\" on the way to it" + writable,
         {}},
        {"a file where the folder should be",
         m_folder / "beta.so",
         "No plug-in was loaded from the folder \"@\": it is no folder.",
         {}},
        // No folder, no plug-ins: nothing to say.
        {"no folder", base / "none", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings log;
        CPlugins plugins(
            testsupport::TestPluginHost([&](const std::string& line) { log.push_back(line); }));
        plugins.LoadDirectory(c.folder, "");
        EXPECT_EQ(Names(plugins.KeyManagers()), c.loaded);
        if (c.line.empty()) {
            EXPECT_EQ(log, Strings{});
            continue;
        }
        std::string expected = c.line;
        expected.replace(expected.find('@'), 1, c.folder.string());
        EXPECT_EQ(log, Strings{expected});
    }
    // Not one line of the refused plug-ins' code ran.
    EXPECT_FALSE(JournalHas("Alpha loaded"));
}

TEST(PluginPathTrust, OnlyTheOwnerOrRootMayChangeIt) {
    constexpr uint32_t kUser = 1000;
    struct Case {
        uint32_t owner;
        uint32_t mode;
        PluginPathTrust trust;
    };
    const Case cases[] = {
        {0, 0755, PluginPathTrust::Trusted},
        {kUser, 0700, PluginPathTrust::Trusted},
        {kUser, 0755, PluginPathTrust::Trusted},
        {0, 01755, PluginPathTrust::Trusted},
        {kUser, 0775, PluginPathTrust::WritableByGroup},
        {0, 0770, PluginPathTrust::WritableByGroup},
        {kUser, 0757, PluginPathTrust::WritableByOthers},
        {kUser, 0777, PluginPathTrust::WritableByOthers},
        {0, 01777, PluginPathTrust::WritableByOthers},
        {4242, 0700, PluginPathTrust::OwnedByAnotherUser},
        {4242, 0777, PluginPathTrust::OwnedByAnotherUser},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgePluginPath({c.owner, c.mode}, kUser), c.trust) << c.owner << " " << c.mode;
    // Root's own files are root's.
    EXPECT_EQ(JudgePluginPath({0, 0700}, 0), PluginPathTrust::Trusted);
}

TEST_F(PluginsTest, WhatSomeoneElseCouldChangeIsNotLoaded) {
    // The program runs as user 1000 here; the files are given to root, that user or another.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to other users needs root";
    constexpr uid_t kUser = 1000;
    constexpr uid_t kOther = 4242;
    struct Case {
        const char* name;
        uid_t folderOwner;
        unsigned folderMode;
        uid_t fileOwner;
        unsigned fileMode;
        const char* line; // nothing: loaded
    };
    const std::string folder = m_folder.string();
    const std::string file = (m_folder / "beta.so").string();
    const Case cases[] = {
        {"0755 root", 0, 0755, 0, 0755, nullptr},
        {"0700 user", kUser, 0700, kUser, 0700, nullptr},
        {"0775 folder", kUser, 0775, kUser, 0755,
         "folder \"@\": the folder is writable by its group (mode 0775)"},
        {"0777 folder", kUser, 0777, kUser, 0755,
         "folder \"@\": the folder is writable by others (mode 0777)"},
        {"sticky 1777 folder", 0, 01777, kUser, 0755,
         "the folder is writable by others (mode 1777)"},
        {"another user's folder", kOther, 0755, kUser, 0755,
         "the folder belongs to another user (user id 4242)"},
        {"0775 file", kUser, 0755, kUser, 0775,
         "plug-in \"#\" was not loaded: the file is writable by its group (mode 0775)"},
        {"0666 file", kUser, 0755, kUser, 0666, "the file is writable by others (mode 0666)"},
        {"another user's file", kUser, 0755, kOther, 0755,
         "the file belongs to another user (user id 4242)"},
        {"root's file in the user's folder", kUser, 0700, 0, 0644, nullptr},
    };
    Install("beta");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, 0), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        Strings log;
        {
            CPlugins plugins(testsupport::TestPluginHost(
                [&](const std::string& line) { log.push_back(line); }, kUser));
            plugins.LoadDirectory(folder, "");
            EXPECT_EQ(plugins.KeyManagers().size(), c.line == nullptr ? 1u : 0u);
        }
        if (c.line == nullptr) {
            EXPECT_TRUE(log.empty()) << log.front();
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        std::string expected = c.line;
        if (const auto at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, folder);
        if (const auto at = expected.find('#'); at != std::string::npos)
            expected.replace(at, 1, file);
        EXPECT_NE(log[0].find(expected), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("someone else could have put code there"), std::string::npos);
    }
    // Not one line of a refused plug-in's code ran: only the loaded cases wrote the journal.
    const Strings journal = Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "Beta loaded"), 3);
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
}

TEST_F(PluginsTest, TheFileIsReadOnceAndTheCheckedBytesAreLoaded) {
    const fs::path path = Install("two_kinds");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE), 0);

    auto plugins = std::make_unique<CPlugins>(testsupport::TestPluginHost());
    ASSERT_EQ(plugins->LoadPlugin(path, ""), PluginLoadResult::Loaded);

    int opens = 0;
    int closes = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
            closes += (event->mask & IN_CLOSE) != 0 ? 1 : 0;
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);

    // The code runs from the sealed memory file; the path itself is mapped nowhere.
    const std::string maps = test::ReadFile("/proc/self/maps");
    EXPECT_NE(maps.find("/memfd:krel-two_kinds.so"), std::string::npos);
    EXPECT_EQ(maps.find(path.string()), std::string::npos);

    // Replacing the file afterwards changes nothing for the loaded plug-in.
    test::WriteFile(path, "replaced");
    EXPECT_EQ(Names(plugins->KeyManagers()), Strings{"Pair"});
}

TEST_F(PluginsTest, EachLoadMapsItsOwnFile) {
    // The loader knows an object by the name of its memory file. A later load, after the first
    // host is gone, must map the new file, not find the earlier object under a reused name.
    {
        CPlugins first(testsupport::TestPluginHost());
        ASSERT_EQ(first.LoadPlugin(Install("two_kinds"), ""), PluginLoadResult::Loaded);
    }
    CPlugins second(testsupport::TestPluginHost());
    ASSERT_EQ(second.LoadPlugin(Install("beta"), ""), PluginLoadResult::Loaded);
    EXPECT_EQ(Names(second.KeyManagers()), Strings{"Beta"});
    // The same file loaded twice is two objects with their own state.
    CPlugins third(testsupport::TestPluginHost());
    ASSERT_EQ(third.LoadPlugin(Install("two_kinds", "copy.so"), ""), PluginLoadResult::Loaded);
    const Strings journal = Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "Pair loaded"), 2);
}

// A folder read ahead loads as the folder read in its place: the same objects, the same lines
// of the log in the same order, and the reading itself runs none of the code of a plug-in that
// the system's key did not sign (these, signed by the tests' key). A reading of another folder,
// or for another user, is left aside and the folder is read then.
TEST_F(PluginsTest, AFolderReadAheadLoadsAsTheFolderReadInItsPlace) {
    Install("beta");
    Install("two_kinds");
    test::WriteFile(m_folder / "unsigned.so", std::string(4096, 'x'));
    fs::create_directory(m_folder / "folder.so");
    const auto load = [&](CPluginFolderReading* readAhead, const fs::path& folder) {
        ClearJournal();
        Strings log;
        CPlugins plugins(
            testsupport::TestPluginHost([&](const std::string& line) { log.push_back(line); }));
        plugins.LoadDirectory(folder, "", readAhead);
        Strings seen = log;
        for (const auto& loaded : plugins.LoadedPlugins())
            seen.push_back(loaded.Label());
        const Strings journal = Journal();
        seen.insert(seen.end(), journal.begin(), journal.end());
        return seen;
    };
    const Strings inPlace = load(nullptr, m_folder);
    ASSERT_EQ(inPlace.size(), 18u) << ::testing::PrintToString(inPlace);

    ClearJournal();
    // Nothing runs until the host loads it.
    std::optional<PluginFolderRead> nothing;
    {
        CPluginFolderReading other(m_folder, ::geteuid());
        nothing = other.Take();
        ASSERT_TRUE(nothing);
        EXPECT_EQ(nothing->files.size(), 4u);
        EXPECT_FALSE(other.Take());
        // The images were sealed where they were read: nothing can change them any more. The
        // unsigned file, which is never loaded, kept none.
        int sealed = 0;
        for (const auto& [fd, target] : testsupport::OwnDescriptorsLeadingTo("/memfd:krel-")) {
            EXPECT_FALSE(target.starts_with("/memfd:krel-unsigned.so")) << target;
            EXPECT_NE(::fcntl(fd, F_GET_SEALS) & F_SEAL_WRITE, 0) << target;
            EXPECT_EQ(::pwrite(fd, "x", 1, 0), -1) << target;
            ++sealed;
        }
        EXPECT_GE(sealed, 3) << "beta's and two_kinds' images, besides those loaded";
    }
    // Made only now: a reading still in progress holds images that are not yet sealed, which
    // the look at this process's descriptors above would see.
    CPluginFolderReading reading(m_folder, ::geteuid());
    nothing.reset();
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(load(&reading, m_folder), inPlace);
    EXPECT_FALSE(reading.Take()) << "taken by the host";

    // Read for another folder or user: not taken, and the host reads the folder itself.
    CPluginFolderReading elsewhere(m_folder / "folder.so", ::geteuid());
    EXPECT_EQ(load(&elsewhere, m_folder), inPlace);
    EXPECT_TRUE(elsewhere.Take());
    CPluginFolderReading otherUser(m_folder, ::geteuid() + 1);
    EXPECT_EQ(load(&otherUser, m_folder), inPlace);
    EXPECT_TRUE(otherUser.Take());
}

TEST(PluginDisabledList, ItemsAreSplitTrimmedAndComparedWithoutCase) {
    struct Case {
        const char* list;
        bool disabled;
    };
    const Case cases[] = {
        {"Alpha", true},       {"alpha", true},       {"  ALPHA\t", true},
        {"x,alpha;y", true},   {"x ; , alpha", true}, {"Alph", false},
        {"Alpha Beta", false}, {"", false},           {";,", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPluginDisabled("Alpha", c.list), c.disabled) << c.list;
}

TEST_F(PluginsTest, DisabledPluginsAreDeletedAtOnce) {
    Install("alpha");
    Install("beta");
    Strings log;
    CPlugins plugins(
        testsupport::TestPluginHost([&](const std::string& line) { log.push_back(line); }));
    plugins.LoadDirectory(m_folder, "gamma, ALPHA ;");
    EXPECT_EQ(Names(plugins.KeyManagers()), Strings{"Beta"});
    EXPECT_EQ(Names(plugins.GUIAddOns()), Strings{"Beta"});
    EXPECT_EQ(log, Strings{"The plug-in \"" + (m_folder / "alpha.so").string() +
                           "\" was not loaded: it is disabled (\"PluginsDisabled\")."});
    // Each of Alpha's objects was made, asked its name and deleted; its module stays loaded.
    const Strings journal = Journal();
    const auto created = std::find(journal.begin(), journal.end(), "Alpha KeyManager created");
    ASSERT_NE(created, journal.end());
    EXPECT_EQ(*(created + 1), "Alpha KeyManager deleted");
}

TEST_F(PluginsTest, DuplicateNamesKeepTheFirst) {
    Install("alpha");
    Install("alpha_again"); // a key manager named "ALPHA"
    Install("alpha", "alpha_copy.so");
    Strings log;
    CPlugins plugins(
        testsupport::TestPluginHost([&](const std::string& line) { log.push_back(line); }));
    plugins.LoadDirectory(m_folder, "");
    // A file all of whose objects are duplicates is not loaded, and says why.
    const std::string duplicates = "\" was not loaded: a plug-in of the same name and kind is "
                                   "loaded already.";
    EXPECT_EQ(log,
              (Strings{"The plug-in \"" + (m_folder / "alpha_again.so").string() + duplicates,
                       "The plug-in \"" + (m_folder / "alpha_copy.so").string() + duplicates}));
    const auto managers = plugins.KeyManagers();
    ASSERT_EQ(managers.size(), 1u);
    EXPECT_EQ(managers[0]->GetName(), "Alpha");
    EXPECT_EQ(plugins.FindKeyManager("alpha"), managers[0]);
    EXPECT_EQ(plugins.GUIAddOns().size(), 1u); // the copy's objects are duplicates too
    const Strings journal = Journal();
    const auto again = std::find(journal.begin(), journal.end(), "ALPHA KeyManager created");
    ASSERT_NE(again, journal.end());
    EXPECT_EQ(*(again + 1), "ALPHA KeyManager deleted");
}

class FakeGUIInterface : public CKrelGUIInterface {
public:
    int ShowMessageBox(QWidget*, std::string_view, std::string_view,
                       std::optional<std::string_view>, std::optional<std::string_view>,
                       std::optional<std::string_view>, std::optional<std::string_view>, int, int,
                       int) override {
        return -1;
    }
    int RunModalWindow(QWidget*) override { return 0; }
    int RunModalDialog(QDialog*) override { return 0; }
};

TEST_F(PluginsTest, StartStopAndTeardownOrder) {
    Install("alpha");
    Install("beta");
    FakeGUIInterface gui;
    {
        CPlugins plugins(testsupport::TestPluginHost());
        plugins.LoadDirectory(m_folder, "");
        ClearJournal();
        plugins.StartAll(nullptr);
        EXPECT_EQ(Journal(), (Strings{
                                 "Alpha KeyManager start",
                                 "Beta KeyManager start",
                                 "Alpha Negotiator start",
                                 "Beta Negotiator start",
                                 "Alpha MessageProcessing start",
                                 "Beta MessageProcessing start",
                                 "Alpha CryptoAccessor start",
                                 "Alpha CryptoAccessor no table",
                                 "Beta CryptoAccessor start",
                                 "Beta CryptoAccessor no table",
                                 "Alpha GUIAddOn start",
                                 "Beta GUIAddOn start",
                             }));
        // The plug-ins only compare the dispatcher with null.
        MainWindowHandle window;
        window.dispatcher = reinterpret_cast<CGuiDispatcher*>(&gui);
        plugins.SetMainWindow(window, &gui);
        ClearJournal();
        plugins.StopGUIAddOns();
        plugins.StopAll(); // the GUI add-ons are not stopped twice
        plugins.StopAll();
        EXPECT_EQ(Journal(), (Strings{
                                 "Alpha GUIAddOn stop (attached)",
                                 "Beta GUIAddOn stop (attached)",
                                 "Alpha CryptoAccessor stop",
                                 "Beta CryptoAccessor stop",
                                 "Alpha MessageProcessing stop",
                                 "Beta MessageProcessing stop",
                                 "Alpha Negotiator stop",
                                 "Beta Negotiator stop",
                                 "Alpha KeyManager stop (attached)",
                                 "Beta KeyManager stop (attached)",
                             }));
        ClearJournal();
    }
    // Objects by kind; the shared objects' code stays mapped.
    EXPECT_EQ(Journal(), (Strings{
                             "Alpha CryptoAccessor deleted",
                             "Beta CryptoAccessor deleted",
                             "Alpha Negotiator deleted",
                             "Beta Negotiator deleted",
                             "Alpha GUIAddOn deleted",
                             "Beta GUIAddOn deleted",
                             "Alpha MessageProcessing deleted",
                             "Beta MessageProcessing deleted",
                             "Alpha KeyManager deleted",
                             "Beta KeyManager deleted",
                         }));
}

TEST_F(PluginsTest, TeardownStopsWhatIsStillRunning) {
    Install("beta");
    {
        CPlugins plugins(testsupport::TestPluginHost());
        plugins.LoadDirectory(m_folder, "");
        plugins.StartAll(nullptr);
        ClearJournal();
    }
    const Strings journal = Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front(), "Beta GUIAddOn stop");
    EXPECT_TRUE(JournalHas("Beta KeyManager stop"));
    EXPECT_EQ(journal.back(), "Beta KeyManager deleted");
}

TEST_F(PluginsTest, FailedStartIsLoggedAndUnloadedTheOthersGoOn) {
    Install("beta");
    Install("faulty"); // key manager start answers false, message processor start throws
    Strings log;
    {
        CPlugins plugins(
            testsupport::TestPluginHost([&](const std::string& line) { log.push_back(line); }));
        plugins.LoadDirectory(m_folder, "");
        plugins.StartAll(nullptr);
        EXPECT_EQ(Names(plugins.KeyManagers()), Strings{"Beta"});
        EXPECT_EQ(Names(plugins.MessageProcessors()), Strings{"Beta"});
        EXPECT_EQ(log, (Strings{
                           "The plug-in \"Faulty\" (Key Manager) could not be started and was "
                           "unloaded.",
                           "The plug-in \"Faulty\" (Message Processing) could not be started and "
                           "was unloaded.",
                       }));
        EXPECT_TRUE(JournalHas("Faulty KeyManager deleted"));
        EXPECT_TRUE(JournalHas("Beta GUIAddOn start"));
        ClearJournal();
    }
    // A plug-in that never started is never stopped.
    EXPECT_FALSE(JournalHas("Faulty KeyManager stop"));
    EXPECT_TRUE(JournalHas("Beta KeyManager stop"));
}

TEST_F(PluginsTest, KeyManagerLookups) {
    Install("alpha"); // offers its keys to every peer
    Install("beta");  // only to peers the keyring has a key of it for
    CPlugins plugins(testsupport::TestPluginHost());
    plugins.LoadDirectory(m_folder, "");
    EXPECT_EQ(plugins.FindKeyManager("BETA"), plugins.KeyManagers()[1]);
    EXPECT_EQ(plugins.FindKeyManager("Gamma"), nullptr);
    EXPECT_EQ(plugins.FindKeyManager(std::nullopt), nullptr);
    EXPECT_TRUE(plugins.IsPluginLoaded("beta"));
    EXPECT_FALSE(plugins.IsPluginLoaded("Client AutoConfigurator"));

    EXPECT_EQ(plugins.GetKeyManagerNameList(std::nullopt), "Alpha; Beta;");
    EXPECT_EQ(plugins.GetKeyManagerNameList("bob@example.com"), "Alpha;"); // no keyring
    plugins.SetPeerKeyLookup([](std::string_view peer, std::string_view manager) {
        return peer == "bob@example.com" && manager == "Beta";
    });
    EXPECT_EQ(plugins.GetKeyManagerNameList("bob@example.com"), "Alpha; Beta;");
    EXPECT_EQ(plugins.GetKeyManagerNameList("carol@example.com"), "Alpha;");
}

TEST_F(PluginsTest, KeyManagerKeysReachTheKeyring) {
    Install("keystore"); // links its own copy of the key classes
    CPlugins plugins(testsupport::TestPluginHost());
    plugins.LoadDirectory(m_folder, "");
    plugins.StartAll(nullptr);
    std::vector<std::unique_ptr<CAbstractAsymKey>> copies;
    plugins.EnumerateKeys([&](const CAbstractAsymKey& key) { copies.push_back(key.Clone()); });
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0]->GetEmail(), "ann@example.com");
    EXPECT_EQ(copies[1]->GetEmail(), "bob@example.com");
    for (const auto& key : copies) {
        EXPECT_EQ(key->GetPluginName(), "Store");
        EXPECT_EQ(key->GetSize(), 1024u);
        EXPECT_NE(key->GetHash(), "-");
        EXPECT_TRUE(key->Encrypt("a session key"));
    }
    const auto empty = plugins.CreateEmptyKey(" store ");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetPluginName(), "Store");
    EXPECT_FALSE(empty->HasPrivateKey());
    EXPECT_FALSE(plugins.CreateEmptyKey("Certificate"));
}

TEST_F(PluginsTest, AKeyWalkThatNeverEndsIsCut) {
    Install("endless");
    CPlugins plugins(testsupport::TestPluginHost());
    plugins.LoadDirectory(m_folder, "");
    plugins.StartAll(nullptr);
    int visited = 0;
    plugins.EnumerateKeys([&](const CAbstractAsymKey&) { ++visited; });
    EXPECT_EQ(visited, CPlugins::kMaxKeysPerManager);
}

} // namespace
} // namespace krel
