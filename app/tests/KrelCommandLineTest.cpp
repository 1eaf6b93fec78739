/*
 * Tests for the command-line parser and its actions. Parse turns words into a mode, options and a
 * file name, and RunCommandLineAction then acts on them. The table tests check parsing, the usage
 * text, password wiping and the choice of a key-generation scheme without touching storage. The
 * fixture tests run the wipe and key-generation commands against a temporary home's registry and
 * log folder, and inspect what is left.
 */
#include "app/KrelCommandLine.h"

#include "TempHome.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/KrelKey.h"
#include "crypto/XMLKeyReader.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace krel {
namespace {

using Mode = CKrelCommandLine::Mode;
using Shell = CKrelCommandLine::ShellCommand;

// Flattens the parsed options into a name-to-value map so that a whole option set can be compared
// with EXPECT_EQ. The attribute type passed to ForEach is ignored.
std::map<std::string, std::string> Options(const CKrelCommandLine& line) {
    std::map<std::string, std::string> out;
    line.GetOptions().ForEach([&](const std::string& name, CAttributes::e_types,
                                  const std::string& value) { out[name] = value; });
    return out;
}

TEST(KrelCommandLine, ParseTable) {
    struct Case {
        std::vector<std::string> words;
        Mode mode;
        std::map<std::string, std::string> options;
        std::string file;
    };
    // Each case gives the words, the mode expected, the options and the file name. A word that is
    // neither a command nor an option becomes the file.
    const Case cases[] = {
        {{}, CKrelCommandLine::ModeNone, {}, ""},
        {{"/help"}, CKrelCommandLine::ModeHelp, {}, ""},
        // Commands in any case, with either prefix.
        {{"/HELP"}, CKrelCommandLine::ModeHelp, {}, ""},
        {{"-wipeall"}, CKrelCommandLine::ModeWipeAll, {}, ""},
        {{"/WIPEKEYRING"}, CKrelCommandLine::ModeWipeKeyring, {}, ""},
        {{"/wipesettings"}, CKrelCommandLine::ModeWipeSettings, {}, ""},
        {{"-WipeLogs"}, CKrelCommandLine::ModeWipeLogs, {}, ""},
        {{"/closeexistinginstanceandexit"},
         CKrelCommandLine::ModeCloseExistingInstanceAndExit,
         {},
         ""},
        // One command per command line; a third one does not undo the error.
        {{"/WipeKeyring", "/WipeLogs"}, CKrelCommandLine::ModeSyntaxError, {}, ""},
        {{"/help", "/help"}, CKrelCommandLine::ModeSyntaxError, {}, ""},
        {{"/WipeAll", "/gen-key", "/help"}, CKrelCommandLine::ModeSyntaxError, {}, ""},
        // Options: the text before the first "=" is the name (lower-cased), the rest the value.
        {{"/gen-key", "/key-type=ElGamal/DSA"},
         CKrelCommandLine::ModeGenerateKey,
         {{"key-type", "ElGamal/DSA"}},
         ""},
        {{"/ForceGUI"}, CKrelCommandLine::ModeNone, {{"forcegui", ""}}, ""},
        // The import takes the file to import as the command line's file.
        {{"/importpkcs12", "/home/ann/ann.p12"},
         CKrelCommandLine::ModeImportPKCS12,
         {},
         "/home/ann/ann.p12"},
        {{"-name=a=b", "/KEY-SIZE=1024"},
         CKrelCommandLine::ModeNone,
         {{"name", "a=b"}, {"key-size", "1024"}},
         ""},
        {{"/name="}, CKrelCommandLine::ModeNone, {{"name", ""}}, ""},
        {{"-unknown=1"}, CKrelCommandLine::ModeNone, {{"unknown", "1"}}, ""},
        // An absolute path is the file, even one that looks like a switch to nobody but us.
        {{"/home/user/keys/friend.kkf"},
         CKrelCommandLine::ModeNone,
         {},
         "/home/user/keys/friend.kkf"},
        {{"/help.kkf"}, CKrelCommandLine::ModeNone, {}, "/help.kkf"},
        {{"/ForceGUI", "/tmp/k.kkf", "/CloseExistingInstance"},
         CKrelCommandLine::ModeNone,
         {{"forcegui", ""}, {"closeexistinginstance", ""}},
         "/tmp/k.kkf"},
        // The first plain word is the file; later ones are ignored.
        {{"first.kkf", "second.kkf"}, CKrelCommandLine::ModeNone, {}, "first.kkf"},
        {{"-"}, CKrelCommandLine::ModeNone, {}, "-"},
    };
    // A fresh parser for each case, so no mode or option carries over from an earlier row.
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& w : c.words)
            joined += w + " ";
        // The joined words label any failure with the case that produced it.
        SCOPED_TRACE(joined);
        CKrelCommandLine line;
        line.Parse(c.words);
        EXPECT_EQ(line.GetMode(), c.mode);
        EXPECT_EQ(Options(line), c.options);
        EXPECT_EQ(line.FileName(), c.file);
        // Across every row, the shell command is FileOpen exactly when a file name was parsed.
        // This includes "-", which counts as a file.
        EXPECT_EQ(line.GetShellCommand(), c.file.empty() ? Shell::FileNew : Shell::FileOpen);
    }
}

TEST(KrelCommandLine, UsageTextIsGolden) {
    const std::string body = "\n"
                             "Commands:\n"
                             "\t/help\n"
                             "\t/CloseExistingInstanceAndExit\n"
                             "\t/Wipe[All,Keyring,Logs,Settings]\n"
                             "\t/gen-key\n"
                             "\t/ImportPKCS12 file.p12\n"
                             "\n"
                             "Options:\n"
                             "\t/CloseExistingInstance\n"
                             "\t/ForceGUI\n"
                             "\t/name\n"
                             "\t/account\n"
                             "\t/password\n"
                             "\t/service\n"
                             "\t/key-type=[RSA,ElGamal/DSA,ECP]\n"
                             "\t/key-size\n";
    // The usage text is compared whole, so any change to the wording, order or tabs of the help
    // must be made here too.
    EXPECT_EQ(CKrelCommandLine::UsageText(false), body);
    // With the error flag set, the same body follows an extra first line.
    EXPECT_EQ(CKrelCommandLine::UsageText(true), "Syntaxe error\n" + body);
}

TEST(KrelCommandLine, PasswordsAreFoundInTheWordsAndWipedFromTheOptions) {
    const std::vector<std::string> words = {"/gen-key", "-PASSWORD=s3cret", "/name=x", "/password",
                                            "/tmp/password=file"};
    // Only "-PASSWORD=s3cret" is found. The bare "/password" has no "=", and "/tmp/password=file"
    // is taken as a file path. The second member is the offset of the value: "-PASSWORD=" is 10
    // characters, so substr(10) gives "s3cret".
    const auto positions = PasswordPositions(words);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].first, 1u);
    EXPECT_EQ(words[1].substr(positions[0].second), "s3cret");

    CKrelCommandLine line;
    line.Parse(words);
    EXPECT_TRUE(line.HasOption("password"));
    // WipePassword removes only the password option, while other options such as name survive.
    line.WipePassword();
    EXPECT_FALSE(line.HasOption("password"));
    EXPECT_TRUE(line.HasOption("name"));
}

TEST(KrelCommandLine, GenerationSchemeChoice) {
    const AsymmetricCipherList& list = GetAsymmetricCipherList();
    struct Case {
        const char* type;
        uint32_t size;
        const char* fullName; // null: refused
        int keyBits;
        int signatureKeyBits;
    };
    // A null full name means the type and size pair is refused. For ECP and EC2N a chosen size
    // lands in keyBits. For ElGamal/DSA it lands in signatureKeyBits, with 2048 when the size is
    // 0. For RSA both stay 0 and the scheme's own size is used.
    const Case cases[] = {
        {"RSA", 0, "RSA", 0, 0},      // the first RSA scheme, its own 2048 bits
        {"rsa", 1024, "RSA", 0, 0},   // the 1024-bit scheme
        {"RSA", 4096, nullptr, 0, 0}, // no RSA scheme of that size
        {"ECP", 0, "ECP", 0, 0},      // the default curve
        {"ECP", 521, "ECP", 521, 0},
        {"ECP", 384, nullptr, 0, 0},
        {"ElGamal/DSA", 0, "ElGamal/DSA", 0, 2048},
        {"elgamal/dsa", 1024, "ElGamal/DSA", 0, 1024},
        {"ElGamal/DSA", 1000, nullptr, 0, 0},
        {"EC2N", 571, "EC2N", 571, 0},
        {"RSA/RSA", 0, "RSA/RSA", 2048, 0},
        {"DSA", 0, nullptr, 0, 0},
        {"", 0, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.size));
        // The type is matched without regard to case, as the "rsa" and "elgamal/dsa" rows show. An
        // empty type or an unknown one such as "DSA" yields no entry.
        const GenerationChoice choice = ChooseGenerationScheme(list, c.type, c.size);
        if (c.fullName == nullptr) {
            EXPECT_EQ(choice.entry, nullptr);
            continue;
        }
        ASSERT_NE(choice.entry, nullptr);
        EXPECT_EQ(choice.entry->GetFullName(), c.fullName);
        EXPECT_EQ(choice.keyBits, c.keyBits);
        EXPECT_EQ(choice.signatureKeyBits, c.signatureKeyBits);
    }
    // For RSA the size selects the scheme itself: asking for 1024 returns an entry whose own
    // KeyBits is 1024, while choice.keyBits stays 0.
    EXPECT_EQ(ChooseGenerationScheme(list, "RSA", 1024).entry->KeyBits(), 1024);
}

// Each test gets a temporary home (m_home) whose registry and log folder belong to that test
// alone.
class CommandLineActions : public ::testsupport::TempHomeTest {
protected:
    // Parses and runs in one step, returning the action's result so that refusals can be told
    // apart from Done.
    CKrelCommandLine::ActionResult Run(const std::vector<std::string>& words) {
        CKrelCommandLine line;
        line.Parse(words);
        return line.RunCommandLineAction();
    }

    // Every key of the user's registry under Software, and whether the log folder holds its
    // file.
    static std::vector<std::string> Keys(const std::string& path = "Software") {
        // Walks the tree depth first, listing each key before its descendants, so two listings of
        // the same tree compare equal in order.
        std::vector<std::string> out;
        for (const std::string& name : reg::SubKeyNames(HKEY_CURRENT_USER, path)) {
            const std::string child = path + "\\" + name;
            out.push_back(child);
            for (const std::string& grandchild : Keys(child))
                out.push_back(grandchild);
        }
        return out;
    }
};

TEST_F(CommandLineActions, WhatSurvivesEachWipe) {
    // A service key under the settings, giving the settings wipe a nested branch to remove.
    const std::string settingsKey = std::string(kSettingsPath) + "\\Services\\MSN";
    const std::string outside = m_home + "/outside";
    struct Case {
        const char* command;
        std::vector<std::string> gone;
        bool logsGone;
    };
    // Each case lists the registry keys expected to vanish and whether the log file should go.
    // Keys outside the listed branches, such as Software\Elsewhere and the sibling Other, must
    // remain.
    const Case cases[] = {
        {"/WipeLogs", {}, true},
        {"/WipeKeyring",
         {"Software\\Velmar\\Krel\\Keyring", "Software\\Velmar\\Krel\\Keyring\\Secret"},
         false},
        {"/WipeSettings",
         {"Software\\Velmar\\Krel\\Settings", "Software\\Velmar\\Krel\\Settings\\Cipher",
          "Software\\Velmar\\Krel\\Settings\\Cipher\\Symmetric",
          "Software\\Velmar\\Krel\\Settings\\Services",
          "Software\\Velmar\\Krel\\Settings\\Services\\MSN"},
         false},
        {"/WipeAll",
         {"Software\\Velmar\\Krel", "Software\\Velmar\\Krel\\Settings",
          "Software\\Velmar\\Krel\\Settings\\Cipher",
          "Software\\Velmar\\Krel\\Settings\\Cipher\\Symmetric",
          "Software\\Velmar\\Krel\\Settings\\Services",
          "Software\\Velmar\\Krel\\Settings\\Services\\MSN", "Software\\Velmar\\Krel\\Keyring",
          "Software\\Velmar\\Krel\\Keyring\\Secret", "Software\\Velmar\\Krel\\Names",
          "Software\\Velmar\\Palisade", "Software\\Velmar\\Palisade\\Rules"},
         true},
        {"/help", {}, false}, // no action
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Closing the registry layer before deleting its database file makes each case start from
        // an empty registry and not a cached one.
        reg::CloseAll();
        std::filesystem::remove(UserDatabasePath());
        ASSERT_EQ(RegistrySetInt(kSettingsPath, "LoginAtStartup", 1), 0);
        ASSERT_EQ(RegistrySetString(kSymmetricCipherOrderPath, "0", "AES"), 0);
        ASSERT_EQ(RegistrySetInt(settingsKey, "DirectServiceListenPort", 1863), 0);
        ASSERT_EQ(RegistrySetString(kSecretKeyringPath, "0x1;me", "<item/>"), 0);
        ASSERT_EQ(RegistrySetString(kContactNamesPath, "bob", "Bob"), 0);
        ASSERT_EQ(RegistrySetString(kRedirectRulesPath, "client", "rule"), 0);
        ASSERT_EQ(RegistrySetString("Software\\Velmar\\Other", "kept", "yes"), 0);
        ASSERT_EQ(RegistrySetString("Software\\Elsewhere", "kept", "yes"), 0);
        // The snapshot is taken after every value is written, so the expected result is this list
        // minus the case's gone keys.
        const std::vector<std::string> before = Keys();
        // A log file, and a link out of the log folder to a folder that must survive.
        std::filesystem::create_directories(outside);
        std::ofstream(outside + "/precious") << "keep";
        std::ofstream(LogFolder() + "/KrelLite-MSN.log") << "log";
        // The symlink inside the log folder points at a folder that must survive every wipe,
        // including the ones that remove the logs.
        std::filesystem::create_directory_symlink(outside, LogFolder() + "/link");

        // Every case returns Done, /help included, even though /help changes nothing here.
        ASSERT_EQ(Run({c.command}), CKrelCommandLine::ActionResult::Done);

        std::vector<std::string> expected;
        for (const std::string& key : before)
            if (std::find(c.gone.begin(), c.gone.end(), key) == c.gone.end())
                expected.push_back(key);
        EXPECT_EQ(Keys(), expected);
        // The log file is gone only for WipeLogs and WipeAll.
        EXPECT_EQ(std::filesystem::exists(LogFolder() + "/KrelLite-MSN.log"), !c.logsGone);
        EXPECT_TRUE(std::filesystem::exists(outside + "/precious"));
        // remove_all removes the link without following it. This clears the folder so that the
        // next case can create the link again; create_directory_symlink would fail on an existing
        // one.
        std::filesystem::remove_all(LogFolder());
    }
}

TEST_F(CommandLineActions, WipingLogsNeverFollowsALinkedLogFolder) {
    const std::string outside = m_home + "/outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/precious") << "keep";
    const std::string logs = LogFolder();
    // The real log folder is replaced by a symlink to the outside folder, so a wipe that followed
    // the link would delete precious.
    std::filesystem::remove(logs);
    std::filesystem::create_directory_symlink(outside, logs);
    ASSERT_EQ(Run({"/WipeLogs"}), CKrelCommandLine::ActionResult::Done);
    EXPECT_TRUE(std::filesystem::exists(outside + "/precious"));
}

TEST_F(CommandLineActions, KeysAreGeneratedForEachTypeWithoutTheInterface) {
    struct Case {
        std::vector<std::string> words;
        const char* cipher;
        uint32_t size;
        const char* password;
    };
    // Expected stored type and size for each case. With no options the key is RSA 2048 with no
    // password, ECP defaults to 256, and the ElGamal/DSA case is expected to store size 2048 even
    // though 1024 was asked for.
    const Case cases[] = {
        {{"/gen-key"}, "RSA", 2048, ""},
        {{"/gen-key", "/key-type=RSA", "/key-size=1024", "/password=pw1", "/name=Mine",
          "/account=me@example.org", "/service=MSN"},
         "RSA",
         1024,
         "pw1"},
        {{"-gen-key", "-key-type=ElGamal/DSA", "-key-size=1024", "-password=pw2"},
         "ElGamal/DSA",
         2048,
         "pw2"},
        {{"/gen-key", "/key-type=ECP", "/password=pw3"}, "ECP", 256, "pw3"},
        {{"/gen-key", "/key-type=ECP", "/key-size=521"}, "ECP", 521, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher + std::to_string(c.size));
        // Each generation starts from an empty registry, so exactly one secret keyring value
        // should appear.
        reg::CloseAll();
        std::filesystem::remove(UserDatabasePath());
        ASSERT_EQ(Run(c.words), CKrelCommandLine::ActionResult::Done);
        const auto names = reg::ValueNames(HKEY_CURRENT_USER, kSecretKeyringPath);
        ASSERT_EQ(names.size(), 1u);
        const auto stored = reg::QueryValue(HKEY_CURRENT_USER, kSecretKeyringPath, names[0]);
        ASSERT_TRUE(stored);
        CXMLKeyReader reader;
        const std::string text(stored->data.begin(), stored->data.end());
        // The stored value is XML text and must parse back into a key.
        ASSERT_EQ(reader.Parse(text.c_str(), true, true), kXMLOk);
        const auto key = reader.ReadKey();
        ASSERT_NE(key, nullptr);
        std::string value;
        (void)key->Properties().GetString(keyattr::kCipher, value);
        EXPECT_EQ(value, c.cipher);
        uint32_t size = 0;
        (void)key->Properties().GetULong("size", size);
        EXPECT_EQ(size, c.size);
        // The name as stored (the reader trims the blanks around item texts).
        EXPECT_NE(
            text.find(c.words.size() > 5 ? "<name>Mine</name>" : "<name> - My key pair - </name>"),
            std::string::npos);
        (void)key->Properties().GetString(keyattr::kEmail, value);
        // Only the case with more than five words passes name, account and service. In every other
        // case the e-mail and service default to "*".
        EXPECT_EQ(value, c.words.size() > 5 ? "me@example.org" : "*");
        (void)key->Properties().GetString(keyattr::kService, value);
        EXPECT_EQ(value, c.words.size() > 5 ? "MSN" : "*");
        // The generated key must carry a real identifier, not all sixteen hex digits set.
        EXPECT_NE(key->GetIdText(), "ffffffffffffffff");
        // The wrong password is tried only for keys given a password. Each key must then open with
        // its own password, an empty one included, and sign and verify.
        if (*c.password != '\0') {
            EXPECT_FALSE(key->Open("wrong"));
        }
        ASSERT_TRUE(key->Open(c.password));
        const auto signature = key->Sign("message");
        ASSERT_TRUE(signature);
        EXPECT_TRUE(key->Verify("message", *signature));
    }
}

TEST_F(CommandLineActions, AnUnknownTypeOrSizeGeneratesNothing) {
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"/gen-key", "/key-type=RSA", "/key-size=4096"},
                                               {"/gen-key", "/key-type=Twofish"},
                                               {"/gen-key", "/key-type=ECP", "/key-size=12"}}) {
        SCOPED_TRACE(words[1]);
        // A size no scheme of the type offers, or an unknown type, gives UnknownKeyType and not
        // Done.
        EXPECT_EQ(Run(words), CKrelCommandLine::ActionResult::UnknownKeyType);
    }
    // After all three refused runs the secret keyring holds no value, so a refusal stores nothing
    // at all.
    EXPECT_TRUE(reg::ValueNames(HKEY_CURRENT_USER, kSecretKeyringPath).empty());
}

} // namespace
} // namespace krel
