// The signed plug-in as the program uses it: loaded by the plug-in host, its keys copied into
// the keyring, and an authenticated negotiator signing and sealing with them.

#include "PkiTestSupport.h"
#include "QtTestApp.h"
#include "TempHome.h"
#include "TrustedScratch.h"
#include "crypto/KrelAuthenticatedNegotiatorImpl.h"
#include "crypto/KrelDoc.h"
#include "crypto/KrelDocNegotiatorKeyring.h"
#include "crypto/Plugins.h"
#include "foundation/Base64.h"
#include "pkikeyring/CertKey.h"
#include "pkikeyring/CertificateHelpers.h"
#include "pkikeyring/PKIStore.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace krel::pki {
namespace {

using test::SharedPki;

// The plug-in images this process has loaded: the memory files named after the plug-in, each
// told by its inode in the process's map.
std::set<std::string> LoadedImages(std::string_view name) {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> inodes;
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) {
            std::istringstream fields(line);
            std::string range, mode, offset, device, inode;
            fields >> range >> mode >> offset >> device >> inode;
            inodes.insert(inode);
        }
    return inodes;
}

TEST(PluginHost, TheSignedPluginsCertificateKeysServeTheGenericNegotiator) {
    testsupport::FreshHome home;
    // Ann's own certificate with its key, and her certificate as a peer's trusted one too (she
    // talks to herself here: one keyring plays both sides).
    test::PutInStore(CPKIStore::FolderFor("My"), "ann", SharedPki().DerBytes("ann"),
                     SharedPki().KeyBytes("ann"));
    test::PutInStore(CPKIStore::FolderFor("Krel Trusted"), "ann", SharedPki().DerBytes("ann"));

    CPlugins plugins;
    plugins.LoadPlugin(KREL_PKIKEYRING_PLUGIN, "");
    ASSERT_NE(plugins.FindKeyManager("certificate"), nullptr);
    plugins.StartAll(nullptr);
    EXPECT_EQ(plugins.GetKeyManagerNameList(std::nullopt), "Certificate;");

    CKrelDoc::Options options;
    options.keyManagers = &plugins;
    {
        CKrelDoc doc(options);
        ASSERT_TRUE(doc.LoadKeyring());
        EXPECT_EQ(doc.Login("", nullptr, true), 2);
        CKrelDocNegotiatorKeyring keyring(doc);
        CKrelAuthenticatedNegotiatorImpl generic("Generic", "", 600, keyring, &plugins);

        const std::string account = "ann.work@example.com";
        auto own = generic.OpenOwnKey(account, "MSN", "Certificate;");
        ASSERT_TRUE(own);
        EXPECT_EQ(own->GetPluginName(), "Certificate");
        EXPECT_TRUE(own->IsOpen());
        // The plug-in's certificate view is its keys' properties.
        EXPECT_EQ(own->ShowProperties(0), kOwnPropertiesView);
        {
            // The view's dialog comes from the module the plug-in carries, loaded only now:
            // it opens (and is closed here) over the widget application.
            test::TestApp();
            QString shown;
            QTimer poll;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    auto* dialog = qobject_cast<QDialog*>(window);
                    if (dialog != nullptr && dialog->isVisible()) {
                        shown = dialog->windowTitle();
                        dialog->accept();
                        return;
                    }
                }
                if (std::chrono::steady_clock::now() > until)
                    for (QWidget* window : QApplication::topLevelWidgets())
                        window->close();
            });
            poll.start(10);
            EXPECT_EQ(own->ShowProperties(1), 0);
            EXPECT_EQ(shown.toStdString(), "Certificate");
        }
        const std::string id = own->GetIdText();
        ASSERT_EQ(id.size(), 40u);

        // The key as a peer announces it: provider, scheme, the 40-digit identity, the
        // certificate.
        auto received = generic.CreateKeyFromPublic(account, "MSN", "Cert", id, own->GetPubKey(),
                                                    "Certificate");
        ASSERT_TRUE(received);
        EXPECT_FALSE(received->HasPrivateKey());
        // The trusted store's copy is in the keyring: no question for this key.
        EXPECT_EQ(generic.CheckKnownKey(*received), CAuthenticatedNegotiatorInterface::kKeyKnown);
        // Someone else cannot pass the certificate off as theirs.
        EXPECT_FALSE(generic.CreateKeyFromPublic("mallory@example.com", "MSN", "Cert", id,
                                                 own->GetPubKey(), "Certificate"));

        const std::string half(32, '\x5a');
        const auto signature = own->Sign(half);
        ASSERT_TRUE(signature);
        EXPECT_TRUE(received->Verify(half, *signature));
        const auto sealed = received->Encrypt(half);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(own->Decrypt(*sealed), half);
    }
    plugins.StopAll();
}

// The program's own plug-in folder read ahead: the plug-in that the system's key signed is read
// and its signature found good, but nothing of it is loaded until the host takes the reading and
// loads it in its place; a reading that nobody takes is dropped.
TEST(PluginHost, AFolderReadAheadChecksTheSignedPluginAndTheHostLoadsIt) {
    testsupport::FreshHome home;
    const testsupport::TrustedScratch folder("read-ahead");
    std::filesystem::copy_file(KREL_PKIKEYRING_PLUGIN, folder.Path() + "/PkiKeyring.so");
    // Dropped untaken.
    (void)CPluginFolderReading(folder.Path(), ::geteuid());
    {
        const auto before = LoadedImages("krel-PkiKeyring.so");
        CPluginFolderReading reading(folder.Path(), ::geteuid());
        const auto read = reading.Take();
        ASSERT_TRUE(read);
        ASSERT_EQ(read->files.size(), 1u);
        EXPECT_TRUE(read->files[0].systemSigned);
        EXPECT_NE(read->files[0].image, nullptr) << read->files[0].imageError;
        EXPECT_EQ(LoadedImages("krel-PkiKeyring.so"), before) << "read, not loaded";
    }
    CPluginFolderReading reading(folder.Path(), ::geteuid());
    std::vector<std::string> log;
    CPlugins plugins({[&](const std::string& line) { log.push_back(line); }, std::nullopt, {}});
    plugins.LoadDirectory(folder.Path(), "", &reading);
    EXPECT_FALSE(reading.Take()) << "taken by the host";
    EXPECT_TRUE(log.empty()) << log.front();
    ASSERT_NE(plugins.FindKeyManager("certificate"), nullptr);
    plugins.StartAll(nullptr);
    EXPECT_EQ(plugins.GetKeyManagerNameList(std::nullopt), "Certificate;");
    plugins.StopAll();
}

} // namespace
} // namespace krel::pki
