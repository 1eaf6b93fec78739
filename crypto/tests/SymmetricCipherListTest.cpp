#include "crypto/SymmetricCipherList.h"

#include "CryptoTestSupport.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <map>

namespace krel {
namespace {

using test::Hex;

TEST(SymmetricCipherList, IdsNamesAndInitialOrder) {
    const SymmetricCipherList list;
    ASSERT_EQ(list.GetCount(), 5);
    const struct {
        const char* name;
        int id;
        unsigned blockSize;
    } entries[] = {{"Twofish-128", 700, 16},
                   {"AES-128", 1300, 16},
                   {"CAST-128", 800, 8},
                   {"Serpent-128", 900, 16},
                   {"3DES-128", 950, 8}};
    const std::string key(16, '\x11');
    for (int i = 0; i < 5; ++i) {
        const BaseSymCipherEntry* e = list.GetAt(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Name(), entries[i].name);
        EXPECT_EQ(e->Id(), entries[i].id);
        EXPECT_EQ(list.GetKeyLength(e->Id()), 16u);
        const auto c =
            list.CreateCipher(e->Id(), true, reinterpret_cast<const uint8_t*>(key.data()), 0);
        ASSERT_NE(c, nullptr) << e->Name();
        EXPECT_EQ(c->BlockSize(), entries[i].blockSize);
    }
    EXPECT_EQ(list.GetAt(5), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetOrder(), (std::vector<int>{1, 4, 3, 2, 0}));
    EXPECT_EQ(list.GetNameList(), "AES-128; 3DES-128; Serpent-128; CAST-128; Twofish-128;");
}

TEST(SymmetricCipherList, LookupsByIdAndName) {
    const SymmetricCipherList list;
    EXPECT_EQ(list.GetIdByName("aes-128; Twofish-128"), 1300);
    EXPECT_EQ(list.GetIdByName("  cast-128  "), 800);
    EXPECT_EQ(list.GetIdByName("Blowfish"), 700);
    EXPECT_EQ(list.GetIdByName(""), 700);
    EXPECT_TRUE(list.HasName("SERPENT-128"));
    EXPECT_FALSE(list.HasName("Serpent"));
    EXPECT_EQ(list.GetNameById(950), "3DES-128");
    EXPECT_EQ(list.GetNameById(12345), "Twofish-128");
    // An unknown id makes a Twofish object; the Twofish known answer proves it.
    const std::string zero(16, '\0');
    const auto c = list.CreateCipher(4711, true, reinterpret_cast<const uint8_t*>(zero.data()), 0);
    ASSERT_NE(c, nullptr);
    std::string block(16, '\0');
    c->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(block.data()));
    EXPECT_EQ(Hex(block), "9F589F5CF6122C32B6BFEC2F2AE8C35A");
    // Key lengths the cipher refuses give no object.
    EXPECT_EQ(list.CreateCipher(1300, true, reinterpret_cast<const uint8_t*>(zero.data()), 15),
              nullptr);
    EXPECT_EQ(list.CreateCipher(1300, true, nullptr, 16), nullptr);
}

TEST(SymmetricCipherList, CloneCopiesTheKeyedObject) {
    const SymmetricCipherList list;
    const std::string key = "0123456789abcdef";
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    for (const int id : {700, 1300, 800, 900, 950}) {
        const auto enc = list.CreateCipher(id, true, k, 16);
        const auto dec = list.CreateCipher(id, false, k, 16);
        const auto encCopy = list.CloneCipher(id, true, enc.get());
        const auto decCopy = list.CloneCipher(id, false, dec.get());
        ASSERT_NE(encCopy, nullptr) << id;
        ASSERT_NE(decCopy, nullptr) << id;
        std::string a(enc->BlockSize(), 'q'), b = a;
        enc->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(a.data()));
        encCopy->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(b.data()));
        EXPECT_EQ(a, b) << id;
        decCopy->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(b.data()));
        EXPECT_EQ(b, std::string(enc->BlockSize(), 'q')) << id;
        // The wrong direction or another cipher's object is not copied.
        EXPECT_EQ(list.CloneCipher(id, false, enc.get()), nullptr) << id;
    }
    EXPECT_EQ(list.CloneCipher(700, true, nullptr), nullptr);
    const auto aes = list.CreateCipher(1300, true, k, 16);
    EXPECT_EQ(list.CloneCipher(700, true, aes.get()), nullptr);
}

// The cipher chosen from a peer's offer against the initial order (AES-128, 3DES-128,
// Serpent-128, CAST-128, Twofish-128).
TEST(SymmetricCipherList, ChoiceFromOffer) {
    const SymmetricCipherList list;
    // AES-128 at offer position 65536: in 32 bits its score 65536^2 + 1 would wrap to 1 and
    // beat Twofish-128's 17.
    std::string hostile = "Twofish-128;";
    for (int i = 0; i < 65535; ++i)
        hostile += "x;";
    hostile += "AES-128";
    const struct {
        std::string offer;
        int chosen;
    } cases[] = {
        // Twofish scores 4*4 + 0*0 + 1 = 17, AES 0*0 + 1*1 + 1 = 2.
        {"Twofish-128; AES-128", 1300},
        {"Twofish-128;AES-128;", 1300},
        {"", 700},
        {"   ", 700},
        {"Blowfish; IDEA", 700},
        {"CAST-128", 800},
        {"Twofish-128", 700},
        {"serpent-128; cast-128", 900},
        // Serpent 2*2 + 0 + 1 = 5, 3DES 1 + 1 + 1 = 3.
        {"Serpent-128; 3DES-128", 950},
        // Unknown items still count as positions.
        {"x; y; z; Twofish-128; AES-128", 1300},
        // Serpent 4 + 9 + 1 = 14, 3DES 1 + 16 + 1 = 18.
        {"x; y; z; Serpent-128; 3DES-128", 900},
        // A repeated name counts at its first mention.
        {"CAST-128; AES-128; AES-128", 1300},
        // A long hostile offer: scores beyond 32 bits must not wrap round to small ones.
        {hostile, 700},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.SelectFromOffer(c.offer), c.chosen) << c.offer.substr(0, 60);
}

TEST(SymmetricCipherList, EqualScoresPreferTheHigherId) {
    SymmetricCipherList list;
    // Order: 3DES-128 at 0, AES-128 at 1, rest as before. Offer AES-128 then 3DES-128:
    // AES 1 + 0 + 1 = 2, 3DES 0 + 1 + 1 = 2: AES (1300) wins the tie.
    list.SetOrder(0, 4);
    list.SetOrder(1, 1);
    EXPECT_EQ(list.SelectFromOffer("AES-128; 3DES-128"), 1300);
}

TEST(SymmetricCipherList, DisabledEntriesKeepTheirPosition) {
    SymmetricCipherList list;
    // Disable AES-128 (index 1) at position 0.
    EXPECT_EQ(list.FindOrderPosition(1), 0);
    list.SetOrder(0, ~1);
    EXPECT_EQ(list.FindOrderPosition(1), 5);
    EXPECT_EQ(list.FindOrderPosition(~1), 0);
    EXPECT_EQ(list.GetNameList(), "3DES-128; Serpent-128; CAST-128; Twofish-128;");
    EXPECT_EQ(list.SelectFromOffer("AES-128"), 700);
    EXPECT_EQ(list.SelectFromOffer("AES-128; CAST-128"), 800);
    // The last position disabled: the text ends in "; ".
    list.SetOrder(0, 1);
    list.SetOrder(4, ~0);
    EXPECT_EQ(list.GetNameList(), "AES-128; 3DES-128; Serpent-128; CAST-128; ");
    // Values at or beyond the count become -1; positions out of range are ignored.
    list.SetOrder(2, 9);
    EXPECT_EQ(list.GetOrder()[2], -1);
    list.SetOrder(7, 1);
    list.SetOrder(-1, 1);
    EXPECT_EQ(list.GetOrder().size(), 5u);
}

TEST(SymmetricCipherList, StoredOrderRoundTrip) {
    SymmetricCipherList list;
    list.SetOrder(0, 0);  // Twofish first
    list.SetOrder(4, ~1); // AES last, disabled
    std::map<std::string, int> stored;
    for (const auto& [name, value] : list.GetStoredOrder())
        stored[name] = value;
    EXPECT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored["Twofish-128"], 0);
    EXPECT_EQ(stored["AES-128"], ~4);
    EXPECT_EQ(stored["3DES-128"], 1);

    SymmetricCipherList fresh;
    fresh.ApplyStoredOrder([&](std::string_view name) -> std::optional<int> {
        const auto it = stored.find(std::string(name));
        return it == stored.end() ? std::nullopt : std::optional<int>(it->second);
    });
    EXPECT_EQ(fresh.GetOrder(), list.GetOrder());

    // Missing, clashing and out-of-range values: those ciphers fill the free positions.
    SymmetricCipherList partial;
    partial.ApplyStoredOrder([](std::string_view name) -> std::optional<int> {
        if (name == "CAST-128")
            return 0;
        if (name == "Serpent-128")
            return 0; // clashes with CAST-128
        if (name == "AES-128")
            return 99;
        return std::nullopt;
    });
    EXPECT_EQ(partial.GetOrder(), (std::vector<int>{2, 1, 4, 3, 0}));
}

} // namespace
} // namespace krel

namespace krel {
namespace {

class SymmetricOrderStore : public test::CryptoTest {
protected:
    void TearDown() override {
        reg::CloseAll();
        test::CryptoTest::TearDown();
    }
};

TEST_F(SymmetricOrderStore, SavedOrderLoadsIntoAFreshList) {
    SymmetricCipherList fresh;
    LoadSymmetricCipherOrder(fresh); // nothing stored: the initial order stays
    EXPECT_EQ(fresh.GetOrder(), (std::vector<int>{1, 4, 3, 2, 0}));

    SymmetricCipherList list;
    list.SetOrder(0, 3);  // Serpent first
    list.SetOrder(2, 1);  // AES third
    list.SetOrder(4, ~0); // Twofish disabled, last
    ASSERT_TRUE(SaveSymmetricCipherOrder(list));
    EXPECT_EQ(RegistryGetInt(kSymmetricCipherOrderPath, "Twofish-128", 99), ~4);
    EXPECT_EQ(RegistryGetInt(kSymmetricCipherOrderPath, "serpent-128", 99), 0);

    SymmetricCipherList loaded;
    LoadSymmetricCipherOrder(loaded);
    EXPECT_EQ(loaded.GetOrder(), list.GetOrder());
    EXPECT_EQ(loaded.GetNameList(), "Serpent-128; 3DES-128; AES-128; CAST-128; ");

    // A damaged value (not 4 bytes) counts as missing.
    ASSERT_EQ(RegistryWriteValue(std::vector<uint8_t>{1, 2}, "Serpent-128", REG_BINARY,
                                 kSymmetricCipherOrderPath),
              0);
    SymmetricCipherList damaged;
    LoadSymmetricCipherOrder(damaged);
    EXPECT_EQ(damaged.GetOrder()[0], 3); // Serpent fills the free position 0
}

} // namespace
} // namespace krel
