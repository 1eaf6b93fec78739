/*
 * Tests the storage side of SetupGuide against a temporary home: the stored form of proxy
 * passwords, port reads with range checks, batched registry edits and the migration of old
 * per-service settings into IM client sections. Each TEST_F starts from the fixture's fresh home.
 * Values are written through RegistrySetInt and friends and checked through snapshot helpers that
 * flatten a key into "name=value" text. Migration tests run every row of kServiceMigrations, so
 * one case table covers every service.
 */
#include "SetupTestSupport.h"
#include "TempHome.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "setupguide/ServiceMigration.h"
#include "setupguide/SetupSettings.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using SettingsTest = ::testsupport::TempHomeTest;

// Builds the raw bytes of a stored value; nul appends the terminating 0 that the stored password
// form ends with.
std::vector<uint8_t> Bytes(std::string_view text, bool nul) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    if (nul)
        bytes.push_back(0);
    return bytes;
}

// The stored form is the Base64 text plus a trailing NUL. For example, "ab" becomes the four
// characters "YWI=" followed by 0, and decoding reverses it.
TEST(PasswordTextTest, StoredFormBothWays) {
    EXPECT_EQ(EncodePasswordText("s3cret"), Bytes("czNjcmV0", true));
    EXPECT_EQ(EncodePasswordText("ab"), Bytes("YWI=", true));
    EXPECT_EQ(EncodePasswordText(""), Bytes("", true));

    EXPECT_EQ(DecodePasswordText(Bytes("czNjcmV0", true)), "s3cret");
    EXPECT_EQ(DecodePasswordText(Bytes("YWI=", true)), "ab");
    EXPECT_EQ(DecodePasswordText(Bytes("", true)), "");
    // Without its final NUL, empty, or not well-formed Base64: no password.
    EXPECT_EQ(DecodePasswordText(Bytes("czNjcmV0", false)), "");
    EXPECT_EQ(DecodePasswordText(Bytes("", false)), "");
    // A character outside the Base64 alphabet rejects the whole value.
    EXPECT_EQ(DecodePasswordText(Bytes("czNj!mV0", true)), "");
    // Seven characters are not a whole number of four-character groups.
    EXPECT_EQ(DecodePasswordText(Bytes("czNjcmV", true)), "");
    // Padding in the middle, followed by more groups, is rejected even though each half is valid
    // alone.
    EXPECT_EQ(DecodePasswordText(Bytes("YQ==YQ==", true)), "");
}

// A stored port outside 0..65535 reads as the kind's default, not as the stored number.
TEST_F(SettingsTest, PortsOutOfRangeCountAsMissing) {
    // The main program's own defaults: 80 for HTTP, 1080 for both SOCKS kinds.
    EXPECT_EQ(ReadStoredPort("HTTPProxyPort"), 80);
    EXPECT_EQ(ReadStoredPort("SOCKS5ProxyPort"), 1080);
    // -1 is stored as its 32-bit pattern 4294967295, so it is out of range and reads as 80. 0 and
    // 65535 are the inclusive ends of the range.
    const struct {
        int32_t stored;
        int read;
    } cases[] = {{3128, 3128}, {0, 0}, {65535, 65535}, {65536, 80}, {-1, 80}, {70000, 80}};
    for (const auto& c : cases) {
        ASSERT_EQ(RegistrySetInt(kSettingsPath, "HTTPProxyPort", static_cast<uint32_t>(c.stored)),
                  0);
        EXPECT_EQ(ReadStoredPort("HTTPProxyPort"), c.read) << c.stored;
    }
}

// CSettingsEdits queues writes across several keys, including a subkey, and touches the store only
// in Apply.
TEST_F(SettingsTest, EditsAreAppliedTogether) {
    CSettingsEdits edits;
    edits.SetDword("Software\\T", "n", 7);
    edits.SetString("Software\\T", "s", "text");
    edits.SetBinary("Software\\T\\Sub", "b", {1, 0, 2});
    // Before Apply the key is still empty, so queuing alone writes nothing.
    EXPECT_EQ(test::KeySnapshot("Software\\T"), "");
    ASSERT_TRUE(edits.Apply());
    // TreeSnapshot lists values with subkey-relative names, sorted. The binary value shows its
    // embedded zero byte as \0.
    EXPECT_EQ(test::TreeSnapshot("Software\\T"),
              (std::vector<std::string>{"Sub\\b=bin:\x01\\0\x02", "n=7", "s=text"}));
}

// Old service settings (absent: nullopt) and what the migration makes of them.
TEST_F(SettingsTest, MigrationOfServiceSettings) {
    // Each optional stands for a value that may be absent from the old service key. The two
    // strings give the expected Enabled of each client section.
    struct Case {
        std::optional<int32_t> version, launchDirect, launchSocks, integration;
        // Enabled of the default client and of the generic client; "-" when nothing is written.
        const char* defaultClient;
        const char* genericClient;
    };
    // Version 0 behaves like version 1. An out-of-range integration value such as 5 still counts
    // as set.
    const Case cases[] = {
        // Absent switches count as set.
        {{}, {}, {}, 1, "1", "0"},
        {{}, 0, {}, 0, "0", "1"},
        // No switch of version 1 at all (settings of the main program of today, which writes
        // no "SettingsVersion"): nothing to migrate, the IM clients' settings stay as they are.
        {{}, {}, {}, {}, "-", "-"},
        {1, 1, 0, 1, "1", "0"},
        {1, 0, 1, 0, "0", "1"},
        {1, 0, 0, 1, "0", "0"},
        {1, 0, 0, 0, "0", "0"},
        {1, {}, 0, 0, "0", "1"},
        {1, 0, 0, {}, "0", "0"},
        {0, 1, 1, 5, "1", "0"},
        // Already version 2 (or later): nothing is written.
        {2, 1, 1, 1, "-", "-"},
        {3, 0, 0, 0, "-", "-"},
    };
    // Every case runs for every service in the migration table, each on a store wiped first.
    for (const ServiceMigration& m : kServiceMigrations) {
        for (const Case& c : cases) {
            (void)reg::DeleteTree(HKEY_CURRENT_USER, kSettingsPath);
            const std::string path = ServiceSettingsPath(m.service);
            // Writes a value only when the case has one, so nullopt really leaves it absent.
            auto set = [&](const char* name, std::optional<int32_t> v) {
                if (v) {
                    ASSERT_EQ(RegistrySetInt(path, name, static_cast<uint32_t>(*v)), 0);
                }
            };
            set("SettingsVersion", c.version);
            set("LaunchDirectServiceAtStartup", c.launchDirect);
            set("LaunchSOCKS4ServiceAtStartup", c.launchSocks);
            set("DefaultClientIntegration", c.integration);

            // The migration reports success even when it has nothing to do.
            ASSERT_TRUE(MigrateServiceSettings(m.service, m.defaultClient));

            // The generic section name is built from the service name; "MSN" gives "Generic MSN
            // client".
            const std::string generic = std::string("Generic ") + m.service + " client";
            const std::string shownDefault =
                test::KeySnapshot(IMClientSettingsPath(m.defaultClient));
            const std::string shownGeneric = test::KeySnapshot(IMClientSettingsPath(generic));
            // The case's index in the table, taken by pointer difference, identifies a failing
            // row.
            const std::string where =
                std::string(m.service) + " case " + std::to_string(&c - cases);
            if (std::string(c.defaultClient) == "-") {
                EXPECT_EQ(shownDefault, "") << where;
                EXPECT_EQ(shownGeneric, "") << where;
                // When nothing is migrated, the version is left as it was, read as 0 when absent.
                EXPECT_EQ(RegistryGetInt(path, "SettingsVersion", 0), c.version.value_or(0))
                    << where;
            } else {
                EXPECT_EQ(shownDefault, std::string("Enabled=") + c.defaultClient) << where;
                EXPECT_EQ(shownGeneric, std::string("Enabled=") + c.genericClient) << where;
                // A migration that writes the client sections also stamps version 2, which makes
                // later runs skip it.
                EXPECT_EQ(RegistryGetInt(path, "SettingsVersion", 0), 2) << where;
            }
        }
    }
}

// The names the migration uses, old service to new IM client sections.
TEST_F(SettingsTest, MigrationTable) {
    // Setting one old switch per service is enough to make each service migrate.
    for (const ServiceMigration& m : kServiceMigrations)
        ASSERT_EQ(RegistrySetInt(ServiceSettingsPath(m.service), "LaunchSOCKS4ServiceAtStartup", 1),
                  0);
    ASSERT_TRUE(MigrateAllServiceSettings());
    EXPECT_EQ(test::TreeSnapshot(kSettingsPath),
              (std::vector<std::string>{
                  "IMClients\\AOL Instant Messenger\\Enabled=1",
                  "IMClients\\Generic AIM client\\Enabled=0",
                  "IMClients\\Generic ICQ client\\Enabled=0",
                  "IMClients\\Generic MSN client\\Enabled=0",
                  "IMClients\\Generic Yahoo client\\Enabled=0",
                  "IMClients\\ICQ 2005\\Enabled=1",
                  "IMClients\\MSN Messenger\\Enabled=1",
                  "IMClients\\Yahoo Messenger\\Enabled=1",
                  "Services\\AIM\\LaunchSOCKS4ServiceAtStartup=1",
                  "Services\\AIM\\SettingsVersion=2",
                  "Services\\ICQ\\LaunchSOCKS4ServiceAtStartup=1",
                  "Services\\ICQ\\SettingsVersion=2",
                  "Services\\MSN\\LaunchSOCKS4ServiceAtStartup=1",
                  "Services\\MSN\\SettingsVersion=2",
                  "Services\\Yahoo\\LaunchSOCKS4ServiceAtStartup=1",
                  "Services\\Yahoo\\SettingsVersion=2",
              }));
    // A second run changes nothing.
    ASSERT_EQ(RegistrySetInt(IMClientSettingsPath("MSN Messenger"), "Enabled", 0), 0);
    // The manual change to Enabled must survive, because every service is at version 2 now.
    ASSERT_TRUE(MigrateAllServiceSettings());
    // The default 9 would show up if the value had been deleted rather than kept.
    EXPECT_EQ(RegistryGetInt(IMClientSettingsPath("MSN Messenger"), "Enabled", 9), 0);
}

} // namespace
} // namespace krel
