/*
 * Each test runs under its own TempHomeTest home. Contact names written under kContactNamesPath
 * are picked up by a CNickConverter made after the writes. A name function passed to the
 * constructor takes precedence over them. Prefixes, status, server name and client info are set
 * per contact and read back through the converter.
 */
#include "session/NickConverter.h"

#include "TempHome.h"
#include "foundation/RegistryKey.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace krel {
namespace {

using NickConverterTest = ::testsupport::TempHomeTest;

TEST_F(NickConverterTest, LoadsEveryNamedValueAndSkipsEmptyOnes) {
    const char* path = kContactNamesPath;
    // The unnamed value comes first: it must not end the list.
    ASSERT_EQ(RegistryWriteString("ignored", "", path), 0);
    ASSERT_EQ(RegistryWriteString("Ally", "alice@example.com", path), 0);
    // Bob's value is empty, so the converter must treat him as having no custom name, not as
    // having an empty one.
    ASSERT_EQ(RegistryWriteString("", "bob@example.com", path), 0);
    ASSERT_EQ(RegistryWriteString("Carol C.", "carol@example.com", path), 0);
    ASSERT_EQ(RegistryEnumValueName(1, path), "alice@example.com"); // index 0 has no name

    // Made after all four writes so that the stored names are there for it to load.
    CNickConverter converter;
    std::string out;
    EXPECT_TRUE(converter.GetCustomName("alice@example.com", out));
    EXPECT_EQ(out, "Ally");
    EXPECT_TRUE(converter.GetCustomName("carol@example.com", out));
    EXPECT_EQ(out, "Carol C.");
    EXPECT_FALSE(converter.GetCustomName("bob@example.com", out));
    EXPECT_FALSE(converter.GetNamePrefix("bob@example.com", out)); // no entry made
    EXPECT_FALSE(converter.GetCustomName("", out));
}

TEST_F(NickConverterTest, KeyringNameWinsAndIsEscaped) {
    ASSERT_EQ(RegistryWriteString("Ally", "alice@example.com", kContactNamesPath), 0);
    // The function's answer replaces the stored Ally; std::nullopt means it has no name for that
    // contact.
    CNickConverter converter([](const std::string& contact) -> std::optional<std::string> {
        if (contact == "alice@example.com")
            return std::string("  Alice\tin 100% Wonder\r\nland ");
        if (contact == "blank@example.com")
            return std::string(" \t ");
        return std::nullopt;
    });
    std::string out;
    ASSERT_TRUE(converter.GetCustomName("alice@example.com", out));
    // Trace: the outer spaces are dropped. Each inner space, tab, CR and LF becomes %20 and the
    // percent sign becomes %25, so the \r\n pair turns into %20%20.
    EXPECT_EQ(out, "Alice%20in%20100%25%20Wonder%20%20land");
    // A name of only blanks trims to nothing, so no custom name is reported.
    EXPECT_FALSE(converter.GetCustomName("blank@example.com", out));
}

TEST_F(NickConverterTest, PrefixesAndServerFields) {
    CNickConverter converter;
    std::string out;
    // An empty prefix still counts as set, so GetNamePrefix reports it.
    converter.SetNamePrefix("dave@example.com", "");
    EXPECT_TRUE(converter.GetNamePrefix("dave@example.com", out));
    converter.SetNamePrefix("dave@example.com", "[E] ");
    EXPECT_TRUE(converter.GetNamePrefix("dave@example.com", out));
    EXPECT_EQ(out, "[E] ");
    EXPECT_FALSE(converter.GetDisplayName("dave@example.com", out)); // no custom name yet
    EXPECT_FALSE(converter.GetStatus("dave@example.com", out));
    converter.SetStatus("dave@example.com", "NLN");
    converter.SetServerName("dave@example.com", "Dave%20D");
    converter.SetClientInfo("dave@example.com", "268435492");
    EXPECT_TRUE(converter.GetStatus("dave@example.com", out));
    EXPECT_EQ(out, "NLN");
    EXPECT_TRUE(converter.GetServerName("dave@example.com", out));
    EXPECT_EQ(out, "Dave%20D");
    EXPECT_TRUE(converter.GetClientInfo("dave@example.com", out));
    EXPECT_EQ(out, "268435492");

    ASSERT_EQ(RegistryWriteString("Eve", "eve@example.com", kContactNamesPath), 0);
    // A new converter, so Eve's name written just before is loaded; the display name is the prefix
    // followed by the custom name.
    CNickConverter withNames;
    withNames.SetNamePrefix("eve@example.com", "(A) ");
    ASSERT_TRUE(withNames.GetDisplayName("eve@example.com", out));
    EXPECT_EQ(out, "(A) Eve");
}

} // namespace
} // namespace krel
