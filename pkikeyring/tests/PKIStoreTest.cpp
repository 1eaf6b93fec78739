// Certificate stores as folders: what the watcher reports when other programs change them.

#include "pkikeyring/PKIStore.h"

#include "ChildProcess.h"
#include "PkiTestSupport.h"
#include "TempHome.h"
#include "pkikeyring/CertificateHelpers.h"
#include "pkikeyring/PKIStoreEventNotifier.h"

#include <gtest/gtest.h>
#include <mutex>

namespace krel::pki {
namespace {

using test::SharedPki;

// The events of one store, as "<kind> <email>".
class EventLog {
public:
    // The callback may be called from the watcher's thread, so each append is done under the lock.
    // It captures this, so the log must stay alive as long as the store may call it; TearDown
    // closes the store first.
    StoreEventCallback Callback() {
        return [this](int kind, const std::shared_ptr<CPKIStore>&, const CertRef& entry) {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_events.push_back(std::to_string(kind) + " " + GetEmail(*entry->cert));
        };
    }
    std::vector<std::string> Events() {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    // Waits for at least count events, not exactly count. Extra events show up only in the later
    // equality checks.
    bool WaitForCount(std::size_t count) {
        return test::WaitFor([&] { return Events().size() >= count; });
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

class PKIStoreEvents : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = CPKIStore::FolderFor("Krel Trusted");
        ASSERT_TRUE(m_store->OpenSystem("Krel Trusted"));
        ASSERT_TRUE(m_store->Load());
        m_store->SetEventCallback(m_log.Callback());
    }
    // Closing here ends the watching and callbacks before the fixture's members are destroyed.
    void TearDown() override { m_store->Close(); }

    testsupport::FreshHome m_home;
    std::string m_folder;
    std::shared_ptr<CPKIStore> m_store = CPKIStore::Create();
    EventLog m_log;
};

// Kind 2 is an added file and kind 3 a removed one, as the expected list below shows.
TEST_F(PKIStoreEvents, AddedRemovedAndReplacedFilesAreReportedOnce) {
    ASSERT_TRUE(m_store->StartWatching());
    test::PutInStore(m_folder, "peer", SharedPki().DerBytes("ann"));
    ASSERT_TRUE(m_log.WaitForCount(1));
    // Replaced in place by another certificate: the old one went, the new one came.
    test::PutInStore(m_folder, "peer", SharedPki().DerBytes("bob"));
    // A replacement is reported as the old certificate's removal followed by the new one's
    // addition, which makes three events so far.
    ASSERT_TRUE(m_log.WaitForCount(3));
    std::filesystem::remove(m_folder + "/peer.der");
    ASSERT_TRUE(m_log.WaitForCount(4));
    // A last change shows that nothing more was reported meanwhile.
    test::PutInStore(m_folder, "last", SharedPki().DerBytes("old"));
    ASSERT_TRUE(m_log.WaitForCount(5));
    EXPECT_EQ(m_log.Events(),
              (std::vector<std::string>{"2 ann@example.com, ann.work@example.com",
                                        "3 ann@example.com, ann.work@example.com",
                                        "2 bob.smith@example.com", "3 bob.smith@example.com",
                                        "2 old@example.com"}));
    // Only "last" remains, since "peer" was removed.
    EXPECT_EQ(m_store->Certificates().size(), 1u);
}

TEST_F(PKIStoreEvents, AChangeWhileNotWatchedIsFoundWhenWatchingResumes) {
    // The file arrives after SetUp's Load, so the first StartWatching reports it as added.
    test::PutInStore(m_folder, "early", SharedPki().DerBytes("ann"));
    ASSERT_TRUE(m_store->StartWatching());
    ASSERT_TRUE(m_log.WaitForCount(1));
    m_store->StopWatching();
    // Missed: nobody watches.
    std::filesystem::remove(m_folder + "/early.der");
    test::PutInStore(m_folder, "late", SharedPki().DerBytes("bob"));
    ASSERT_TRUE(m_store->StartWatching());
    // On resuming, the missed removal of "early" and addition of "late" are reported in that
    // order.
    ASSERT_TRUE(m_log.WaitForCount(3));
    EXPECT_EQ(m_log.Events()[1], "3 ann@example.com, ann.work@example.com");
    EXPECT_EQ(m_log.Events()[2], "2 bob.smith@example.com");
}

TEST_F(PKIStoreEvents, TheStoresOwnChangesAreKindOneAndNotReportedAgain) {
    ASSERT_TRUE(m_store->StartWatching());
    const auto ann = CX509Certificate::FromDer(SharedPki().DerBytes("ann"));
    bool added = false;
    // Changes the store makes itself are reported as kind 1. The watcher must not report them
    // again as kind 2 or 3.
    ASSERT_TRUE(m_store->AddCertificate(ann, true, &added));
    EXPECT_TRUE(added);
    // Adding it again adds nothing.
    ASSERT_TRUE(m_store->AddCertificate(ann, false, &added));
    EXPECT_FALSE(added);
    // The store names its file after IdentityText of the certificate with ".der".
    EXPECT_TRUE(std::filesystem::exists(m_folder + "/" + IdentityText(*ann) + ".der"));
    ASSERT_TRUE(m_store->DeleteCertificate(*ann, true));
    // A second delete of the same certificate fails and reports nothing.
    EXPECT_FALSE(m_store->DeleteCertificate(*ann, true));
    // An outside change serves as a marker. Had the watcher echoed the store's own changes, those
    // events would precede this one and break the expected list.
    test::PutInStore(m_folder, "marker", SharedPki().DerBytes("old"));
    ASSERT_TRUE(m_log.WaitForCount(3));
    EXPECT_EQ(m_log.Events(), (std::vector<std::string>{"1 ann@example.com, ann.work@example.com",
                                                        "1 ann@example.com, ann.work@example.com",
                                                        "2 old@example.com"}));
}

TEST(PKIStoreWatcher, OneThreadForAllStoresEndingWithTheLast) {
    testsupport::FreshHome home;
    auto a = CPKIStore::Create();
    auto b = CPKIStore::Create();
    ASSERT_TRUE(a->OpenSystem("One") && b->OpenSystem("Two"));
    // A single notifier instance serves every store and runs one watching thread for all of them.
    CPKIStoreEventNotifier& notifier = CPKIStoreEventNotifier::Instance();
    ASSERT_TRUE(a->StartWatching());
    ASSERT_TRUE(b->StartWatching());
    EXPECT_TRUE(notifier.IsRunning());
    EXPECT_EQ(notifier.WatchedCount(), 2u);
    a->Close();
    // After closing a, the thread keeps running because b is still watched.
    EXPECT_TRUE(notifier.IsRunning());
    // Releasing the last reference to b must remove its watch. With no store left, the thread
    // stops.
    b.reset(); // a store that goes away stops being watched
    EXPECT_EQ(notifier.WatchedCount(), 0u);
    EXPECT_FALSE(notifier.IsRunning());
}

TEST(PKIStoreNames, StoreNamesMapToDistinctFoldersWithoutRegardToCase) {
    testsupport::FreshHome home;
    EXPECT_EQ(CPKIStore::FolderFor("My"), CPKIStore::FolderFor("my"));
    EXPECT_NE(CPKIStore::FolderFor("My"), CPKIStore::FolderFor("My2"));
    const std::string odd = CPKIStore::FolderFor("../x/y");
    // Characters that could leave the stores' folder are percent-encoded, so "../x/y" stays a
    // single folder name.
    EXPECT_EQ(odd.substr(odd.rfind('/') + 1), "%2E%2E%2Fx%2Fy");
}

TEST(PKIStoreCards, ACardBoundCertificateIsListedOnlyWhileItsCardIsPresent) {
    testsupport::FreshHome home;
    const std::string folder = CPKIStore::FolderFor("My");
    test::PutInStore(folder, "card", SharedPki().DerBytes("ann"));
    // The ".card" file binds "card" to a card written in upper case with colons.
    test::WriteBytes(folder + "/card.card", "3B:8A:80:01\n");
    auto store = CPKIStore::Create();
    ASSERT_TRUE(store->OpenSystem("My"));
    SetPresentCards({});
    ASSERT_TRUE(store->Load());
    // With no card present, the card-bound certificate is not listed.
    EXPECT_TRUE(store->Certificates().empty());
    // The card is given in lower case without colons, and it still matches the upper-case,
    // colon-separated text in the file.
    SetPresentCards({"3b8a8001"});
    ASSERT_TRUE(store->Load());
    EXPECT_EQ(store->Certificates().size(), 1u);
    // The present-card list is set back to empty so later tests see no card.
    SetPresentCards({});
}

} // namespace
} // namespace krel::pki
