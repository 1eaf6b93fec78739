#include "msn/ProgramObjects.h"

#include "MSNTestEnvironment.h"
#include "foundation/RegistryKey.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

class CountingSink : public CSessionEventSink {
public:
    void PostStatusLine(const std::string&) override { ++lines; }
    int lines = 0;
};

TEST(ProgramObjects, PublishesEveryObjectWhileAliveAndWithdrawsThemAtTheEnd) {
    testsupport::FreshHome home;
    auto sink = std::make_unique<CountingSink>();
    CountingSink* fake = sink.get();
    SecondsClock clock = [] { return int64_t{42}; };
    {
        CProgramObjects core({.eventSink = std::move(sink), .sessionDefaults = {.clock = clock}});
        EXPECT_EQ(GetServiceList(), &core.Services());
        EXPECT_EQ(&ServiceHooks(), static_cast<CServiceHooks*>(&core.Services()));
        EXPECT_EQ(GetConfigManager(), &core.Settings());
        EXPECT_EQ(GetSymmetricCipherList(), &core.Ciphers());
        EXPECT_EQ(GetAsymmetricNegotiatorList(), &core.Negotiators());
        EXPECT_EQ(&SessionEventSink(), fake);
        // The conversations get the program's lists and keep the test's clock.
        const MSNSessionDefaults defaults = GetMSNSessionDefaults();
        EXPECT_EQ(defaults.ciphers, &core.Ciphers());
        EXPECT_EQ(defaults.negotiators, &core.Negotiators());
        ASSERT_TRUE(defaults.clock);
        EXPECT_EQ(defaults.clock(), 42);
        // The negotiator list holds the built-in Diffie-Hellman negotiator.
        EXPECT_NE(core.Negotiators().FindUsableIdByName("Diffie-Hellman", "a@example.com", "MSN"),
                  -1);
        // The run counts as unfinished until the settings go.
        EXPECT_EQ(RegistryGetInt(kSettingsPath, "SmartShutdown", -1), 0);
        SessionEventSink().PostStatusLine("seen");
        EXPECT_EQ(fake->lines, 1);
    }
    EXPECT_EQ(GetServiceList(), nullptr);
    EXPECT_EQ(GetConfigManager(), nullptr);
    EXPECT_EQ(GetSymmetricCipherList(), nullptr);
    EXPECT_EQ(GetAsymmetricNegotiatorList(), nullptr);
    EXPECT_NE(&SessionEventSink(), fake);
    EXPECT_EQ(GetMSNSessionDefaults().ciphers, nullptr);
    EXPECT_FALSE(GetMSNSessionDefaults().clock);
    // The settings recorded the clean end.
    EXPECT_EQ(RegistryGetInt(kSettingsPath, "SmartShutdown", -1), 1);
}

TEST(ProgramObjects, StartsAndStopsTheServicesOnceEach) {
    testsupport::FreshHome home;
    RegistrySetInt(testsupport::kMSNServiceKey, "DirectServiceListenPort", 0);
    RegistrySetInt(testsupport::kMSNServiceKey, "Socks4ServiceListenPort", 0);
    CProgramObjects core;
    core.StartServices();
    CMainConnection* direct = core.Services().FindListener("MSN", 0);
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(testsupport::WaitFor([&] { return direct->IsRunning(); }));
    core.StopServices();
    EXPECT_FALSE(direct->IsRunning());
    core.StopServices(); // and once more from the destructor
}

} // namespace
} // namespace krel
