// The port-mapping manager with the real UPnP library against a gateway of the tests on
// loopback (its description and SOAP answers): a taken port moves the mapping on, the external
// address is read, the mapping is removed at the end, and a mapping the router has forgotten
// counts as removed.

#include "session/UPnPNetManager.h"

#include "TestIGD.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using testsupport::TestIGD;

class UPnPMapping : public ::testing::Test {
protected:
    CUPnPNetManager::GatewayFinder Finder() {
        return [this] { return CUPnPGateway::FromDescriptionUrl(igd.DescriptionUrl()); };
    }
    TestIGD igd;
};

TEST_F(UPnPMapping, TakenPortMovesOnAndTheMappingGoesAtTheEnd) {
    igd.TakePort(64000);
    {
        CUPnPNetManager manager(64000, 64500);
        manager.SetGatewayFinder(Finder());
        ASSERT_TRUE(manager.AddMapping({}, 31010, "Krel - MSN P2P redirection", "UDP"));
        EXPECT_EQ(manager.MappedPort(), 64001);
        EXPECT_EQ(manager.ExternalAddress(), TestIGD::kExternalAddress);
        EXPECT_EQ(manager.Protocol(), "UDP");

        const auto adds = igd.CallsOf("AddPortMapping");
        ASSERT_EQ(adds.size(), 2u);
        EXPECT_EQ(adds[0].arguments.at("NewExternalPort"), "64000");
        EXPECT_EQ(adds[1].arguments.at("NewExternalPort"), "64001");
        const auto mappings = igd.Mappings();
        ASSERT_EQ(mappings.count(64001), 1u);
        EXPECT_EQ(mappings.at(64001).internalPort, 31010);
        EXPECT_EQ(mappings.at(64001).protocol, "UDP");
        EXPECT_EQ(mappings.at(64001).description, "Krel - MSN P2P redirection");
        // The internal client is the address the gateway sees, never a host-name alias.
        EXPECT_EQ(mappings.at(64001).client, "127.0.0.1");
    }
    // The manager's end removes the mapping.
    EXPECT_TRUE(igd.Mappings().empty());
    ASSERT_EQ(igd.CallsOf("DeletePortMapping").size(), 1u);
    EXPECT_EQ(igd.CallsOf("DeletePortMapping")[0].arguments.at("NewExternalPort"), "64001");
}

TEST_F(UPnPMapping, MappingForgottenByTheRouterCountsAsRemoved) {
    CUPnPNetManager manager(5000, 5003);
    manager.SetGatewayFinder(Finder());
    ASSERT_TRUE(manager.AddMapping("192.0.2.10", 6900, "Krel", "TCP"));
    EXPECT_EQ(manager.MappedPort(), 5000);
    EXPECT_EQ(igd.Mappings().at(5000).client, "192.0.2.10");
    igd.Reboot();
    // 714: gone already. The next mapping is not blocked by it.
    EXPECT_TRUE(manager.RemoveMapping(false));
    EXPECT_EQ(manager.MappedPort(), -1);
    ASSERT_TRUE(manager.AddMapping({}, 6901, "Krel", "TCP"));
    EXPECT_EQ(manager.MappedPort(), 5000);
}

TEST_F(UPnPMapping, ReplacingAMappingRemovesTheOldOneFirst) {
    igd.TakePort(5000);
    igd.TakePort(5001);
    CUPnPNetManager manager(5000, 5003);
    manager.SetGatewayFinder(Finder());
    ASSERT_TRUE(manager.AddMapping({}, 7000, "a", "TCP"));
    EXPECT_EQ(manager.MappedPort(), 5002);
    ASSERT_TRUE(manager.AddMapping({}, 7001, "b", "TCP"));
    EXPECT_EQ(manager.MappedPort(), 5002);
    EXPECT_EQ(igd.Mappings().at(5002).internalPort, 7001);
    EXPECT_EQ(igd.CallsOf("DeletePortMapping").size(), 1u);
}

TEST_F(UPnPMapping, FullOrEmptyRangeLeavesNoMapping) {
    igd.TakePort(5000);
    igd.TakePort(5001);
    CUPnPNetManager full(5000, 5002);
    full.SetGatewayFinder(Finder());
    EXPECT_FALSE(full.AddMapping({}, 7000, "x", "TCP"));
    EXPECT_EQ(full.MappedPort(), -1);
    EXPECT_EQ(igd.CallsOf("AddPortMapping").size(), 2u);

    CUPnPNetManager empty(5000, 5000);
    empty.SetGatewayFinder(Finder());
    EXPECT_FALSE(empty.AddMapping({}, 7000, "x", "TCP"));
    EXPECT_EQ(igd.CallsOf("AddPortMapping").size(), 2u); // no request at all

    CUPnPNetManager noGateway(5000, 5003);
    noGateway.SetGatewayFinder(
        [] { return CUPnPGateway::FromDescriptionUrl("http://127.0.0.1:1/x"); });
    EXPECT_FALSE(noGateway.AddMapping({}, 7000, "x", "TCP"));
}

} // namespace
} // namespace krel
