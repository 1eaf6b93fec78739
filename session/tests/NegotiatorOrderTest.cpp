// The preference orders of the negotiators and the symmetric ciphers are saved together and
// loaded into fresh lists; a negotiator that the stored order does not know is listed last.

#include "TempHome.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/NoneNegotiator.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

class NegotiatorOrder : public testsupport::TempHomeTest {
protected:
    // A list with one more negotiator, as a plug-in would add it.
    static std::unique_ptr<AsymmetricNegotiatorList> WithPlugin() {
        std::vector<std::unique_ptr<BaseAsymNegotiatorEntry>> plugins;
        plugins.push_back(
            std::make_unique<AsymNegotiatorEntry<CNoneNegotiator>>("Smartcard", 3, 900));
        return std::make_unique<AsymmetricNegotiatorList>(std::move(plugins));
    }
};

TEST_F(NegotiatorOrder, BothOrdersAreSavedAndLoadedTogether) {
    // Entries: None 0, Diffie-Hellman 1, RSA 2, Generic 3. Initial: Generic, RSA, DH, None.
    AsymmetricNegotiatorList negotiators;
    negotiators.SetOrder(0, 1);  // Diffie-Hellman first
    negotiators.SetOrder(1, ~3); // Generic second, disabled
    negotiators.SetOrder(2, 2);
    negotiators.SetOrder(3, 0);
    SymmetricCipherList ciphers;
    ciphers.SetOrder(0, 0); // Twofish first
    ciphers.SetOrder(4, 1); // AES last
    ASSERT_TRUE(SaveCipherOrder(ciphers, negotiators));

    EXPECT_EQ(RegistryGetInt(kAsymmetricNegotiatorOrderPath, "Diffie-Hellman", 99), 0);
    EXPECT_EQ(RegistryGetInt(kAsymmetricNegotiatorOrderPath, "Generic", 99), ~1);
    EXPECT_EQ(RegistryGetInt(kAsymmetricNegotiatorOrderPath, "None", 99), 3);
    EXPECT_EQ(RegistryGetInt(kSymmetricCipherOrderPath, "Twofish-128", 99), 0);
    EXPECT_EQ(RegistryGetInt(kSymmetricCipherOrderPath, "AES-128", 99), 4);

    AsymmetricNegotiatorList loaded;
    LoadAsymmetricNegotiatorOrder(loaded);
    EXPECT_EQ(loaded.GetOrder(), negotiators.GetOrder());
    EXPECT_EQ(loaded.GetNameList(), "Diffie-Hellman; RSA; None;");
    SymmetricCipherList loadedCiphers;
    LoadSymmetricCipherOrder(loadedCiphers);
    EXPECT_EQ(loadedCiphers.GetOrder(), ciphers.GetOrder());

    // Without the program's lists there is nothing to save.
    EXPECT_FALSE(SaveCipherOrder());
    SetSymmetricCipherList(&ciphers);
    SetAsymmetricNegotiatorList(&negotiators);
    negotiators.SetEnabled(kNegotiatorRsa, false);
    EXPECT_TRUE(SaveCipherOrder());
    SetSymmetricCipherList(nullptr);
    SetAsymmetricNegotiatorList(nullptr);
    EXPECT_EQ(RegistryGetInt(kAsymmetricNegotiatorOrderPath, "RSA", 99), ~2);
}

TEST_F(NegotiatorOrder, NothingStoredKeepsTheInitialOrder) {
    AsymmetricNegotiatorList list;
    LoadAsymmetricNegotiatorOrder(list);
    EXPECT_EQ(list.GetNameList(), "Generic; RSA; Diffie-Hellman; None;");
}

TEST_F(NegotiatorOrder, NegotiatorMissingFromTheStoredOrderIsListedLast) {
    // Stored before the plug-in existed, with None first.
    AsymmetricNegotiatorList before;
    before.SetOrder(0, 0);
    before.SetOrder(1, 3);
    before.SetOrder(2, 2);
    before.SetOrder(3, 1);
    ASSERT_TRUE(SaveAsymmetricNegotiatorOrder(before));
    auto after = WithPlugin();
    LoadAsymmetricNegotiatorOrder(*after);
    EXPECT_EQ(after->GetNameList(), "None; Generic; RSA; Diffie-Hellman; Smartcard;");

    // A plug-in that was removed leaves a gap at position 0, and a damaged value counts as
    // missing: the stored ones keep their relative order, the rest follow, enabled.
    ASSERT_TRUE(SaveAsymmetricNegotiatorOrder(*after));
    ASSERT_EQ(RegistryDeleteValue("None", kAsymmetricNegotiatorOrderPath), 0);
    ASSERT_EQ(RegistryWriteValue(std::vector<uint8_t>{7}, "RSA", REG_BINARY,
                                 kAsymmetricNegotiatorOrderPath),
              0);
    auto again = WithPlugin();
    again->SetEnabled(kNegotiatorRsa, false);
    LoadAsymmetricNegotiatorOrder(*again);
    EXPECT_EQ(again->GetNameList(), "Generic; Diffie-Hellman; Smartcard; RSA; None;");
}

} // namespace
} // namespace krel
