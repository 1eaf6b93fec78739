// The certificate key manager over real stores: its keys, the host messages, peer imports, and
// the certificate keys' own behaviour.

#include "pkikeyring/CertKeyManager.h"

#include "ChildProcess.h"
#include "PkiTestSupport.h"
#include "TempHome.h"
#include "crypto/GuiKeyGlue.h"
#include "foundation/Base64.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/RegistryKey.h"
#include "pkikeyring/CertificateHelpers.h"
#include "pkikeyring/CertificateView.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace krel::pki {
namespace {

using test::SharedPki;

// The host's window as the manager sees it: records the key messages and notices.
class HostRecorder : public CGuiReceiver {
public:
    // Both checks run on every envelope, and each takes the lock only around its own push. A
    // notice becomes "notice <kind> <text>" and an alert becomes "alert <icon as a number>
    // <caption> <text>".
    void OnPosted(GuiEnvelope& envelope) override {
        if (auto* notice = envelope.As<Notice>()) {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_lines.push_back("notice " + std::to_string(notice->kind) + " " + notice->text);
        }
        if (auto* alert = envelope.As<AlertEvent>()) {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_lines.push_back("alert " + std::to_string(static_cast<int>(alert->icon)) + " " +
                              alert->caption + " " + alert->text);
        }
    }
    intptr_t OnSent(GuiMessage message, uint64_t wParam, GuiPayload* argument) override {
        auto* reference = dynamic_cast<KeyReference*>(argument);
        if (reference == nullptr)
            return 0;
        const CAbstractAsymKey& key = reference->key;
        std::string line = message == GuiMessage::KeyAdded ? "added " : "removed ";
        line += std::to_string(wParam) + " " + key.GetEmail();
        if (key.IsDisabled())
            line += " disabled";
        // Lines are also read by WaitForCount from the test thread while store events arrive, so
        // every access to m_lines takes the same lock.
        const std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(line);
        return 1;
    }
    // Returns a copy made under the lock, so callers compare a snapshot that later messages cannot
    // change.
    std::vector<std::string> Lines() {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    // Polls through test::WaitFor until at least `count` lines exist, not exactly that many, and
    // returns whether that happened. Tests then compare the whole list themselves.
    bool WaitForCount(std::size_t count) {
        return test::WaitFor([&] { return Lines().size() >= count; });
    }
    void Clear() {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// DER bytes of one certificate of the shared test PKI, by its name in that PKI.
std::string Der(const std::string& name) {
    return SharedPki().DerBytes(name);
}

class CertKeyManagerTest : public ::testing::Test {
protected:
    // The stores are filled before any manager exists, because Manager() builds and starts it
    // lazily. "none" has no e-mail address, so it must not become a key. The shutting-down flag is
    // cleared because a test below sets it.
    void SetUp() override {
        ClearShuttingDown();
        test::PutInStore(CPKIStore::FolderFor("Root"), "root", Der("root"));
        test::PutInStore(CPKIStore::FolderFor("CA"), "inter", Der("inter"));
        test::PutInStore(CPKIStore::FolderFor("My"), "ann", Der("ann"),
                         SharedPki().KeyBytes("ann"));
        test::PutInStore(CPKIStore::FolderFor("My"), "nobody", Der("none"));
        test::PutInStore(CPKIStore::FolderFor("Krel Trusted"), "bob", Der("bob"));
        test::PutInStore(CPKIStore::FolderFor("Krel Untrusted"), "carol", Der("carol"));
    }
    // The manager is stopped before it is destroyed, and the flag is cleared again so the next
    // test starts without a shutdown in progress.
    void TearDown() override {
        if (m_manager)
            m_manager->Stop();
        m_manager.reset();
        ClearShuttingDown();
    }

    // Built on first use, so a test may change the stores first or install its own manager in
    // m_manager. TearDown stops either kind.
    CCertKeyManager& Manager() {
        if (!m_manager) {
            m_manager = std::make_unique<CCertKeyManager>();
            m_manager->AttachHost({&m_dispatcher, nullptr});
            m_manager->Start();
        }
        return *m_manager;
    }

    // "email [own|peer] [disabled]" of every key the manager lists.
    std::vector<std::string> Keys() {
        // Walks the manager's position until it is null and stops early at the first key that is
        // not a CCertKey.
        std::vector<std::string> out;
        CKeyManager::Position at = Manager().EnumerateKeys();
        while (at != nullptr) {
            const auto* key = dynamic_cast<const CCertKey*>(Manager().GetNextKey(at));
            if (key == nullptr)
                break;
            out.push_back(key->GetEmail() + (key->IsPeer() ? " peer" : " own") +
                          (key->IsDisabled() ? " disabled" : ""));
        }
        return out;
    }

    std::unique_ptr<CCertKey> KeyOf(const std::string& email) {
        CKeyManager::Position at = Manager().EnumerateKeys();
        while (at != nullptr) {
            const CAbstractAsymKey* key = Manager().GetNextKey(at);
            if (key->GetEmail().rfind(email, 0) == 0)
                return std::unique_ptr<CCertKey>(static_cast<CCertKey*>(key->Clone().release()));
        }
        return nullptr;
    }

    // Declaration order matters: m_dispatcher is built with the address of m_host, which must
    // already exist.
    testsupport::FreshHome m_home;
    HostRecorder m_host;
    CSyncGuiDispatcher m_dispatcher{&m_host};
    std::unique_ptr<CCertKeyManager> m_manager;
};

// "nobody" is missing because its certificate has no address. Carol is disabled because she sits
// in the untrusted store.
TEST_F(CertKeyManagerTest, EveryCertificateWithAnAddressIsAKeyOfItsStore) {
    EXPECT_EQ(Keys(), (std::vector<std::string>{"ann@example.com, ann.work@example.com own",
                                                "bob.smith@example.com peer",
                                                "carol@example.com peer disabled"}));
    const auto ann = KeyOf("ann@");
    ASSERT_TRUE(ann);
    EXPECT_TRUE(ann->HasPrivateKey());
    EXPECT_EQ(ann->GetPluginName(), "Certificate");
    EXPECT_EQ(ann->GetCipher(), "Cert");
    EXPECT_EQ(ann->GetSize(), 2048u);
    EXPECT_EQ(ann->GetTrust(), 2u);
    EXPECT_EQ(ann->GetName(), "Ann Example");
    EXPECT_EQ(ann->GetIdText(), IdentityText(*CX509Certificate::FromDer(Der("ann"))));
    // The numeric id is the id text read as hex; ParseHex64 keeps only the last 16 digits.
    EXPECT_EQ(ann->GetId(), ParseHex64(ann->GetIdText()));
    EXPECT_EQ(Base64Decode(ann->GetPubKey()), Der("ann"));
    // An own key without a recorded mark is the default one.
    EXPECT_TRUE(ann->IsDefault());
    EXPECT_TRUE(ann->Open({}));
    EXPECT_TRUE(ann->IsOpen());
    EXPECT_FALSE(ann->IsExportable());
    // Saving a certificate key in the keyring is a fault that the user is told about.
    m_host.Clear();
    EXPECT_FALSE(ann->SaveToStorage());
    EXPECT_EQ(m_host.Lines(),
              std::vector<std::string>{"alert 2 ERROR " + std::string(kSaveCertificateKeyText)});
    EXPECT_FALSE(KeyOf("bob.")->HasPrivateKey());
}

TEST_F(CertKeyManagerTest, TheCertificatesViewIsTheKeysProperties) {
    const auto ann = KeyOf("ann@");
    ASSERT_TRUE(ann);
    // Without a viewer (the plug-in's entry installs its dialog) there are no properties.
    EXPECT_EQ(ann->ShowProperties(0), 0);
    // Static, so the captureless viewer lambda can reach it.
    static std::vector<std::string> shown;
    shown.clear();
    SetCertificateViewer([](QWidget* parent, const CCertificateView& view) {
        shown.push_back(std::string(parent == nullptr ? "top-level " : "over ") + view.IssuedTo() +
                        (view.Trusted() ? " trusted" : " untrusted"));
    });
    // Index 0 returns kOwnPropertiesView without calling the viewer. Index 1 calls the viewer with
    // a null parent and returns 0, as the two entries of `shown` confirm.
    EXPECT_EQ(ann->ShowProperties(0), kOwnPropertiesView);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(ann->ShowProperties(1), 0);
    EXPECT_EQ(KeyOf("carol@")->ShowProperties(1), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"top-level Ann Example trusted",
                                               "top-level Carol untrusted"}));
    // An empty key has no certificate to show.
    EXPECT_EQ(Manager().CreateEmptyKey()->ShowProperties(0), 0);
    // Cleared again so later tests run without a viewer.
    SetCertificateViewer(nullptr);
}

TEST_F(CertKeyManagerTest, OwnAndPeerKeysSignEncryptAndVerifyEachOther) {
    // Bob's stand-in: ann's certificate as a peer's key made from its text, as a negotiation
    // receives it.
    const auto own = KeyOf("ann@");
    ASSERT_TRUE(own && own->Open({}));
    // A key built only from the base64 DER public key, then completed. It carries no private key.
    auto received = Manager().CreateEmptyKey();
    received->Properties().SetString(keyattr::kPubKey, Base64Encode(Der("ann")).c_str());
    ASSERT_TRUE(received->CheckAndComplete());
    EXPECT_FALSE(received->HasPrivateKey());
    // Built with an explicit length of 23, so the embedded NUL and the '!' after it are part of
    // the data.
    const std::string text("half of a session key\0!", 23);
    const auto signature = own->Sign(text);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(received->Verify(text, *signature));
    // One extra byte after the signed data must make the signature fail.
    EXPECT_FALSE(received->Verify(text + "x", *signature));
    const auto sealed = received->Encrypt(text);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(own->Decrypt(*sealed), text);
    // A peer's key cannot open what was sealed for it: no private key.
    EXPECT_FALSE(KeyOf("bob.")->Decrypt(*sealed));
}

// The watcher reports asynchronously, so each step waits for its line before the next change.
TEST_F(CertKeyManagerTest, StoreChangesReachTheHostAsKeyMessages) {
    ASSERT_EQ(Keys().size(), 3u);
    test::PutInStore(CPKIStore::FolderFor("Krel Trusted"), "old", Der("old"));
    ASSERT_TRUE(m_host.WaitForCount(1));
    std::filesystem::remove(CPKIStore::FolderFor("Krel Trusted") + "/bob.der");
    ASSERT_TRUE(m_host.WaitForCount(2));
    // A certificate without an address is no key: nothing is said about it.
    test::PutInStore(CPKIStore::FolderFor("Krel Untrusted"), "none", Der("none"));
    test::PutInStore(CPKIStore::FolderFor("Krel Untrusted"), "brief", Der("brief"));
    ASSERT_TRUE(m_host.WaitForCount(3));
    EXPECT_EQ(m_host.Lines(), (std::vector<std::string>{"added 0 old@example.com",
                                                        "removed 0 bob.smith@example.com",
                                                        "added 0 brief@example.com disabled"}));
}

// The notice repeats the address as given ("OLD@..."), while the key message shows the
// certificate's own address.
TEST_F(CertKeyManagerTest, ImportingAPeerCertificateChecksItsChain) {
    ASSERT_EQ(Keys().size(), 3u);
    // Trusted: chain to the user's root; announced, stored as trusted and returned.
    auto key =
        Manager().ImportPeerKey("OLD@example.com", "MSN", "Cert", "", Base64Encode(Der("old")));
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->IsDisabled());
    // Not trusted (self-signed): stored as untrusted, announced as a disabled key, not returned.
    EXPECT_FALSE(Manager().ImportPeerKey("carol@example.com", "MSN", "Cert", "",
                                         Base64Encode(Der("forged"))));
    EXPECT_FALSE(Manager().ImportPeerKey("forged@example.com", "MSN", "Cert", "",
                                         Base64Encode(Der("forged"))));
    // Not the peer's own certificate, and no certificate at all: nothing.
    EXPECT_FALSE(Manager().ImportPeerKey("", "MSN", "Cert", "", Base64Encode(Der("old"))));
    EXPECT_FALSE(Manager().ImportPeerKey("x@example.com", "MSN", "Cert", "", "AAAA"));
    const auto lines = m_host.Lines();
    ASSERT_GE(lines.size(), 4u);
    // Notice kind 6 carries the trusted chain's message, and kind 11 the text of the error bits,
    // here 0x8.
    EXPECT_EQ(lines[0], "notice 6 OLD@example.com:\nAn exact match issuer certificate has been "
                        "found for this certificate.");
    EXPECT_EQ(lines[1], "added 0 old@example.com");
    EXPECT_EQ(lines[2], "notice 11 forged@example.com:\n" + ChainErrorText(0x8));
    EXPECT_EQ(lines[3], "added 0 forged@example.com disabled");
    // Imported certificates are stored under their identity text plus ".der", not under the peer's
    // address.
    EXPECT_TRUE(std::filesystem::exists(CPKIStore::FolderFor("Krel Trusted") + "/" +
                                        IdentityText(*CX509Certificate::FromDer(Der("old"))) +
                                        ".der"));
    EXPECT_TRUE(std::filesystem::exists(CPKIStore::FolderFor("Krel Untrusted") + "/" +
                                        IdentityText(*CX509Certificate::FromDer(Der("forged"))) +
                                        ".der"));
}

TEST_F(CertKeyManagerTest, DisablingAPeerKeyMovesItsCertificate) {
    auto bob = KeyOf("bob.");
    ASSERT_TRUE(bob);
    const std::string file = IdentityText(*bob->Certificate()->cert) + ".der";
    // SetUInt returns 1 when the change took effect. Disabling moves the file from the trusted
    // store to the untrusted one, renamed to its identity text.
    ASSERT_EQ(bob->Properties().SetUInt(keyattr::kDisabled, 1), 1);
    EXPECT_TRUE(bob->IsDisabled());
    EXPECT_FALSE(std::filesystem::exists(CPKIStore::FolderFor("Krel Trusted") + "/bob.der"));
    EXPECT_TRUE(std::filesystem::exists(CPKIStore::FolderFor("Krel Untrusted") + "/" + file));
    // Re-enabling moves it back under the identity name, so "bob.der" does not reappear.
    ASSERT_EQ(bob->Properties().SetUInt(keyattr::kDisabled, 0), 1);
    EXPECT_TRUE(std::filesystem::exists(CPKIStore::FolderFor("Krel Trusted") + "/" + file));
    EXPECT_FALSE(std::filesystem::exists(CPKIStore::FolderFor("Krel Untrusted") + "/" + file));
    // An own key only records the value.
    auto ann = KeyOf("ann@");
    ASSERT_EQ(ann->Properties().SetUInt(keyattr::kDisabled, 1), 1);
    EXPECT_TRUE(std::filesystem::exists(CPKIStore::FolderFor("My") + "/ann.der"));
}

TEST_F(CertKeyManagerTest, AFailedMoveKeepsACopyThatWasThereBefore) {
    auto bob = KeyOf("bob.");
    ASSERT_TRUE(bob);
    // The untrusted store holds bob already, and the trusted copy cannot be deleted (its file
    // became a folder with something in it): the move fails, and the untrusted copy, not added
    // by the move, stays.
    test::PutInStore(CPKIStore::FolderFor("Krel Untrusted"), "bob-before", Der("bob"));
    // The second copy of bob is a fourth key, so bob is fetched again after the store change.
    ASSERT_EQ(Keys().size(), 4u);
    bob = KeyOf("bob.");
    const std::string trusted = CPKIStore::FolderFor("Krel Trusted");
    std::filesystem::remove(trusted + "/bob.der");
    // A folder with content where bob.der was, so deleting the trusted copy fails.
    std::filesystem::create_directories(trusted + "/bob.der/inside");
    // The failed move returns 0 and leaves the key enabled.
    EXPECT_EQ(bob->Properties().SetUInt(keyattr::kDisabled, 1), 0);
    EXPECT_FALSE(bob->IsDisabled());
    EXPECT_TRUE(
        std::filesystem::exists(CPKIStore::FolderFor("Krel Untrusted") + "/bob-before.der"));
}

TEST_F(CertKeyManagerTest, TheDefaultMarkOfAnOwnKeyIsKeptInTheRegistry) {
    auto ann = KeyOf("ann@");
    // Clearing the default mark is written to the registry under the key's id text. A freshly
    // fetched key reads it back as not default.
    ASSERT_EQ(ann->Properties().SetUInt(keyattr::kDefault, 0), 1);
    EXPECT_EQ(ReadDefaultMark(ann->GetIdText()), std::optional<bool>(false));
    EXPECT_FALSE(KeyOf("ann@")->IsDefault());
}

TEST_F(CertKeyManagerTest, KeysOfOneCertificateCompareEqualOnlyInTheSameStore) {
    const auto a = KeyOf("bob.");
    const auto b = KeyOf("bob.");
    // Two keys fetched separately and a clone all compare equal when they hold one certificate
    // from one store.
    EXPECT_TRUE(a->IsEqual(b.get()));
    EXPECT_TRUE(a->IsEqual(a->Clone().get()));
    // The same certificate in the untrusted store, as another key object.
    test::PutInStore(CPKIStore::FolderFor("Krel Untrusted"), "bob-copy", Der("bob"));
    Keys();
    CKeyManager::Position at = Manager().EnumerateKeys();
    std::vector<std::unique_ptr<CAbstractAsymKey>> bobs;
    while (at != nullptr) {
        const CAbstractAsymKey* key = Manager().GetNextKey(at);
        if (key->GetEmail() == "bob.smith@example.com")
            bobs.push_back(key->Clone());
    }
    ASSERT_EQ(bobs.size(), 2u);
    // Bob's certificate in the trusted and untrusted stores gives two keys that are not equal.
    EXPECT_FALSE(bobs[0]->IsEqual(bobs[1].get()));
    EXPECT_FALSE(KeyOf("ann@")->IsEqual(bobs[0].get()));
}

// Here the interface thread is the test thread, which is busy in Stop, so the watcher's send
// cannot be delivered. The test expects Stop to return true once the shutdown flag is set and the
// queue is told of the shutdown before Stop is called.
TEST_F(CertKeyManagerTest, StopWhileAStoreEventWaitsForTheInterfaceEndsOnceShutDownBegins) {
    // A real queue whose interface thread (this one) is busy stopping the manager.
    CGuiMessageQueue queue;
    queue.Attach(m_host);
    m_manager = std::make_unique<CCertKeyManager>();
    m_manager->AttachHost({&queue, nullptr});
    m_manager->Start();
    // A non-null position shows the stores were read before the file below is added.
    ASSERT_NE(m_manager->EnumerateKeys(), nullptr);
    test::PutInStore(CPKIStore::FolderFor("Krel Trusted"), "old", Der("old"));
    // The watcher's send is now queued and waits for this thread.
    ASSERT_TRUE(test::WaitFor([&] { return queue.PendingCount() == 1; }));
    SetShuttingDown();
    queue.OnShutdown();
    EXPECT_TRUE(m_manager->Stop());
    queue.Detach();
}

TEST(CertStoreNames, ConfiguredNamesAreFixedToThreeDistinctStores) {
    testsupport::FreshHome home;
    struct Case {
        const char* privateName;
        const char* trusted;
        const char* untrusted;
        StoreNames expected;
    };
    // In each row where a name is refused, the table expects all three names to fall back to the
    // defaults. "my" counts as a clash with "My" despite the case.
    const Case cases[] = {
        {"My", "My", "My", {"My", "Krel Trusted", "Krel Untrusted"}},
        {"My", "Krel Trusted", "root", {"My", "Krel Trusted", "Krel Untrusted"}},
        {"Mine", "Peers", "Strangers", {"Mine", "Peers", "Strangers"}},
        // The private name falls back to "My", which the trusted store already uses.
        {"CA", "my", "Strangers", {"My", "Krel Trusted", "Krel Untrusted"}},
        {"", "", "", {"My", "Krel Trusted", "Krel Untrusted"}},
    };
    for (const Case& c : cases) {
        // RegistrySetString returns 0 on success, and each row overwrites all three values.
        ASSERT_EQ(RegistrySetString(kCertificateSettingsPath, "PrivateStore", c.privateName), 0);
        ASSERT_EQ(RegistrySetString(kCertificateSettingsPath, "TrustedStore", c.trusted), 0);
        ASSERT_EQ(RegistrySetString(kCertificateSettingsPath, "UntrustedStore", c.untrusted), 0);
        const StoreNames names = ReadStoreNames();
        EXPECT_EQ(names.privateStore, c.expected.privateStore) << c.privateName;
        EXPECT_EQ(names.trustedStore, c.expected.trustedStore) << c.trusted;
        EXPECT_EQ(names.untrustedStore, c.expected.untrustedStore) << c.untrusted;
    }
}

TEST(CertStoreNames, ThePolicyHoldsEvenWithoutTheUsersKey) {
    testsupport::FreshHome home;
    reg::PolicyEditor admin;
    // 14 bytes: the name and its terminating NUL, as a REG_SZ value is stored.
    const std::string value("Company Peers\0", 14);
    ASSERT_EQ(admin.SetValue(kCertificatePolicyPath, "TrustedStore", REG_SZ,
                             std::vector<uint8_t>(value.begin(), value.end())),
              RegStatus::Ok);
    // Open registry handles are closed before the read.
    reg::CloseAll();
    EXPECT_EQ(ReadStoreNames().trustedStore, "Company Peers");
    // A user value written afterwards does not override the policy's name.
    ASSERT_EQ(RegistrySetString(kCertificateSettingsPath, "TrustedStore", "Mine"), 0);
    EXPECT_EQ(ReadStoreNames().trustedStore, "Company Peers");
}

} // namespace
} // namespace krel::pki
