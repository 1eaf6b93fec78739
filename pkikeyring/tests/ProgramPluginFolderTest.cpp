// The program finds its own plug-ins where the build and the install put them. The program that
// the run command builds (the build's stage) and a program installed with "cmake --install"
// into a temporary prefix each load PkiKeyring from their own plug-in folder, with no setting
// naming one, and a certificate put in the user's trusted store joins the keyring. A PkiKeyring
// signed with any other key than the build's own (a throw-away key, or the development key that
// the sources once held) is not loaded. Started without a display, the program with its plug-in
// maps no desktop library, nor the libraries it loads only on use (HTTP, the Secret Service,
// and GnuTLS for a user without certificates, until the first one arrives). Where GnuTLS cannot
// be used, the certificate actions fail with their own messages and the program runs on.

#include "MSNProgram.h"
#include "MSNScript.h"
#include "PkiTestSupport.h"
#include "TempHome.h"
#include "TrustedScratch.h"
#include "pkikeyring/PKIStore.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace krel::pki {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
using test::SharedPki;

namespace fs = std::filesystem;

// A home with the user's certificate and key in "My"; nothing names a plug-in folder.
void OwnCertificate() {
    test::PutInStore(CPKIStore::FolderFor("My"), "ann", SharedPki().DerBytes("ann"),
                     SharedPki().KeyBytes("ann"));
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Starts what it makes without a display: the variables that name one are unset until it ends.
class WithoutDisplay {
public:
    WithoutDisplay() {
        for (const char* name : kNames)
            if (const char* value = std::getenv(name); value != nullptr) {
                m_saved.emplace_back(name, value);
                ::unsetenv(name);
            }
    }
    ~WithoutDisplay() {
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    WithoutDisplay(const WithoutDisplay&) = delete;
    WithoutDisplay& operator=(const WithoutDisplay&) = delete;

private:
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY"};
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// Starts what it makes with the stand-in for GnuTLS found first (LD_LIBRARY_PATH names its
// folder until it ends).
class WithoutGnuTls {
public:
    WithoutGnuTls() {
        if (const char* value = std::getenv(kName); value != nullptr)
            m_saved = value;
        ::setenv(kName, Folder().c_str(), 1);
    }
    ~WithoutGnuTls() {
        if (m_saved)
            ::setenv(kName, m_saved->c_str(), 1);
        else
            ::unsetenv(kName);
    }
    WithoutGnuTls(const WithoutGnuTls&) = delete;
    WithoutGnuTls& operator=(const WithoutGnuTls&) = delete;

    static std::string Folder() { return fs::path(KREL_NOT_GNUTLS).parent_path().string(); }

private:
    static constexpr const char* kName = "LD_LIBRARY_PATH";
    std::optional<std::string> m_saved;
};

// The shared objects of a running process whose paths contain one of the names.
std::set<std::string> MappedBy(pid_t pid, std::initializer_list<const char*> names) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> mapped;
    for (std::string line; std::getline(maps, line);)
        for (const char* name : names)
            if (line.find(name) != std::string::npos)
                mapped.insert(line.substr(line.find('/')));
    return mapped;
}

// What a start without a display does not need: Qt's libraries, those loaded only when they
// are used (HTTP, the Secret Service, a window's strut), Crypto++'s shared library (the program
// holds what it uses of it, and the plug-in uses none), and SQLite's where the program links
// SQLite in (the plug-in takes the program's: one SQLite in the process).
std::set<std::string> NeedlessMappedBy(pid_t pid) {
    std::set<std::string> mapped = MappedBy(pid, {"/libQt", "/libcurl", "/libsecret", "/libglib",
                                                  "/libgio", "/libxcb", "/libcrypto++"});
#ifdef KREL_SQLITE_LINKED_IN
    mapped.merge(MappedBy(pid, {"/libsqlite3"}));
#endif
    return mapped;
}

std::set<std::string> GnuTlsMappedBy(pid_t pid) {
    return MappedBy(pid, {"/libgnutls"});
}

// The program lists the certificate plug-in, and a contact's certificate that the user trusts
// while it runs becomes a key of its keyring. Without certificates in the stores at start, the
// certificate library is mapped only once that first certificate is read.
void ExpectCertificateKeysReachTheKeyring(MSNProgramUnderTest& program, bool certificatesAtStart) {
    ASSERT_TRUE(program.WaitListening()) << program.Log();
    EXPECT_TRUE(Contains(program.Log(), "Plug-ins: Certificate (Key Manager)")) << program.Log();
    // Without a display, neither the program nor its plug-in brings in the desktop libraries.
    EXPECT_EQ(NeedlessMappedBy(program.Pid()), std::set<std::string>{});
    if (!certificatesAtStart) {
        EXPECT_EQ(GnuTlsMappedBy(program.Pid()), std::set<std::string>{});
    }
    program.InHome([] {
        test::PutInStore(CPKIStore::FolderFor("Krel Trusted"), "bob", SharedPki().DerBytes("bob"));
    });
    EXPECT_TRUE(test::WaitFor(
        [&] { return Contains(program.Log(), "Key added: Bob Smith <bob.smith@example.com>"); },
        10s))
        << program.Log();
    EXPECT_NE(GnuTlsMappedBy(program.Pid()), std::set<std::string>{});
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

std::string RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return command;
}

// A new user: the certificate stores are empty at start.
TEST(ProgramPluginFolder, TheRunCommandsProgramLoadsItsOwnPlugins) {
    ::testsupport::FreshHome home;
    ScriptedNotificationServer ns{12};
    const WithoutDisplay headless;
    MSNProgramUnderTest program(ns.Address());
    ExpectCertificateKeysReachTheKeyring(program, false);
}

TEST(ProgramPluginFolder, AnInstalledProgramLoadsItsOwnPlugins) {
    ::testsupport::FreshHome home;
    // Installed where nobody else can change the way to its plug-in folder (a temporary folder
    // is writable by everybody, and the program refuses plug-ins from there).
    const ::testsupport::TrustedScratch install("installed");
    const std::string prefix = install.Path() + "/prefix with blank";
    RunCommand(std::string("'") + KREL_CMAKE + "' --install '" + KREL_BINARY_DIR + "' --prefix '" +
               prefix + "' >'" + home.Path() + "/install.log' 2>&1");
    ASSERT_TRUE(fs::exists(prefix + "/bin/KrelLite-MSN"));
    ScriptedNotificationServer ns{12};
    const WithoutDisplay headless;
    MSNProgramUnderTest program(ns.Address(), {}, OwnCertificate, prefix + "/bin/KrelLite-MSN");
    ExpectCertificateKeysReachTheKeyring(program, true);
}

// GnuTLS replaced by a library of its name that lacks its functions (as an unusable one is):
// importing a PKCS #12 file fails with its message, and the program with a certificate in its
// store loads the stand-in when it reads that store, runs without it and stops cleanly.
TEST(ProgramPluginFolder, WithoutAUsableGnuTlsCertificatesFailCleanly) {
    ::testsupport::FreshHome home;
    const fs::path work = home.Path();
    const std::string file = (work / "ann.p12").string();
    SharedPki().Run("openssl pkcs12 -export -inkey ann.key -in ann.pem "
                    "-passout pass:ann-secret -out '" +
                    file + "'");
    const std::string log = (work / "import.log").string();
    const std::string import =
        "printf '%s\\n' ann-secret | LD_LIBRARY_PATH='" + WithoutGnuTls::Folder() + "' '" +
        MSNProgramUnderTest::ProgramPath() + "' /ImportPKCS12 '" + file + "' >'" + log + "' 2>&1";
    EXPECT_NE(std::system(import.c_str()), 0);
    EXPECT_TRUE(Contains(test::ReadBytes(log), "is protected in a way that cannot be opened here"))
        << test::ReadBytes(log);

    ScriptedNotificationServer ns{12};
    const WithoutDisplay headless;
    const WithoutGnuTls standIn;
    MSNProgramUnderTest program(ns.Address(), {}, OwnCertificate);
    ASSERT_TRUE(program.WaitListening()) << program.Log();
    EXPECT_TRUE(Contains(program.Log(), "Plug-ins: Certificate (Key Manager)")) << program.Log();
    EXPECT_TRUE(test::WaitFor(
        [&] {
            return GnuTlsMappedBy(program.Pid()) ==
                   std::set<std::string>{fs::canonical(KREL_NOT_GNUTLS).string()};
        },
        10s))
        << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST(ProgramPluginFolder, APluginSignedByAnotherKeyIsNotLoaded) {
    ::testsupport::FreshHome home;
    const fs::path work = home.Path();
    struct Key {
        std::string what;
        fs::path pem;
    };
    std::vector<Key> keys;
    RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -pkeyopt "
               "rsa_keygen_pubexp:17 -out '" +
               (work / "other.pem").string() + "' 2>/dev/null");
    keys.push_back({"a throw-away key", work / "other.pem"});
    // The development key that the sources held until the build made its own: its private half
    // is public, in the history of the repository.
    const std::string retired = "crypto/signing/DEVELOPMENT-ONLY-system-signing-key.pem";
    const std::string fromHistory =
        std::string("cd '") + KREL_SOURCE_DIR +
        "' && git show \"$(git log -1 --format=%H --diff-filter=A HEAD -- " + retired +
        "):" + retired + "\" >'" + (work / "retired.pem").string() + "' 2>/dev/null";
    if (std::system(fromHistory.c_str()) == 0)
        keys.push_back({"the retired development key", work / "retired.pem"});
    else
        std::cout << "[ NOTE     ] no history of the sources here: the retired development key "
                     "is checked by its public half only (PluginSignatureTest)\n";

    const ::testsupport::TrustedScratch scratch("other-key");
    for (const Key& key : keys) {
        SCOPED_TRACE(key.what);
        const fs::path plugins = fs::path(scratch.Path()) / "plugins";
        fs::remove_all(plugins);
        fs::create_directories(plugins);
        fs::permissions(plugins, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        const fs::path plugin = plugins / "PkiKeyring.so";
        fs::copy_file(KREL_PKIKEYRING_PLUGIN, plugin);
        RunCommand(std::string(KREL_SIGN_TOOL) + " --key '" + key.pem.string() + "' '" +
                   plugin.string() + "'");
        ScriptedNotificationServer ns{12};
        MSNProgramUnderTest program(ns.Address(), {}, [&] {
            OwnCertificate();
            RegistrySetString("Software\\Velmar\\Krel\\Settings", "PluginsDirLite-MSN",
                              plugins.string());
        });
        ASSERT_TRUE(program.WaitListening()) << program.Log();
        EXPECT_TRUE(Contains(program.Log(), "Plug-ins: none")) << program.Log();
        // Nor is the program's own plug-in, which its start read ahead: the settings name
        // another folder, and a reading loads nothing of what the host does not take.
        EXPECT_EQ(MappedBy(program.Pid(), {"krel-PkiKeyring.so"}), std::set<std::string>{});
        // Not without a word: the log names the file and says why.
        EXPECT_TRUE(Contains(program.Log(), "The plug-in \"" + plugin.string() +
                                                "\" was not loaded: its signature is not one "
                                                "of the key this program trusts"))
            << program.Log();
        EXPECT_EQ(program.Stop(), 0) << program.Log();
    }
}

} // namespace
} // namespace krel::pki
