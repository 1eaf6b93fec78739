/*
 * Tests translation support. It covers parsing resource ids, and comparing printf conversion
 * sequences so that a language-pack text serves as a format only when it asks for no more than the
 * built-in text. It also covers capping formatted text, and CI18N, which loads an XML pack, checks
 * its signature through an injected verifier and reports an unverified pack through an injected
 * warning sink. CI18N then serves string, menu and dialog texts and falls back to built-in ones.
 * SetLanguagePack publishes a pack to Text and FormatText, and CResourceSwitch sends lookups to a
 * registered module's own texts while it lives.
 */
#include "foundation/I18N.h"

#include "TempHome.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace krel {
namespace {

TEST(I18N, ResourceIds) {
    // Ids are decimal, or hex after "0x" in either case, may be framed by white space and must fit
    // 32 bits; 0x14D is 1·256 + 4·16 + 13 = 333. Anything else, signs included, gives 0.
    const std::pair<const char*, uint32_t> cases[] = {
        {"333", 333},
        {"0x14D", 333},
        {"0x14d", 333},
        {"  0X14d\t", 333},
        {"\r\n42 ", 42},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0}, // beyond 32 bits
        {"0x100000000", 0},
        {"0", 0},
        {"0x", 0},
        {"", 0},
        {"abc", 0},
        {"12a", 0},
        {"-5", 0},
        {"+5", 0},
        {"1 2", 0},
        {"0x1g", 0},
        {"00000000000333", 0}, // more digits than any 32-bit id needs
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(ParseResourceId(text), id) << '"' << text << '"';
}

TEST(I18N, ConversionSequences) {
    // Equal sequences take the same arguments; flags and written widths do not matter.
    EXPECT_EQ(ConversionSequence("User \"%s\" : key %s"), ConversionSequence("%-10s und %.3s"));
    // "%%" is a literal percent sign and adds no conversion, so both sides take one int.
    EXPECT_EQ(ConversionSequence("100%% sure, %d left"), ConversionSequence("%5d restant"));
    EXPECT_EQ(ConversionSequence("no conversions, 50%%"), ConversionSequence("none"));
    // A trailing "%20" with no conversion letter still counts, and it is alike in both texts.
    EXPECT_EQ(ConversionSequence("[Encrypted]%20"), ConversionSequence("[Chiffré]%20"));
    // Different sequences.
    EXPECT_NE(ConversionSequence("%s %s"), ConversionSequence("%s"));
    EXPECT_NE(ConversionSequence("%s %d"), ConversionSequence("%d %s"));
    // A length modifier, a "*" width, a positional "%1$" and a lone trailing "%" each make the
    // sequences differ.
    EXPECT_NE(ConversionSequence("%d"), ConversionSequence("%ld"));
    EXPECT_NE(ConversionSequence("%d"), ConversionSequence("%*d"));
    EXPECT_NE(ConversionSequence("%s"), ConversionSequence("%n"));
    EXPECT_NE(ConversionSequence("%s"), ConversionSequence("%1$s"));
    EXPECT_NE(ConversionSequence("%s"), ConversionSequence("%s%"));
}

TEST(I18N, APackFormatMayNotAskForMoreThanTheBuiltInText) {
    struct Case {
        const char* pack;
        const char* builtin;
        bool fits;
    };
    // Beyond matching sequences, a pack's width and precision may not exceed the built-in text's,
    // while flags such as "-" are ignored.
    const Case cases[] = {
        {"Unverschlüsselt:\n%s", "Unencrypted:\n%s\n(communication error)", true},
        {"%-s und %d", "%s and %d", true},
        {"[Chiffré]%20", "[Encrypted]%20", true},
        {"%10s", "%20s", true},
        {"%.2s", "%.3s", true},
        {"%*s", "%*s", true},
        {"%999999999s", "%s", false},
        {"%5d", "%d", false},
        {"%.3s", "%s", false}, // a precision where the built-in text has none
        {"%s", "%.3s", false}, // none where the built-in text limits
        {"%.9999999d", "%d", false},
        {"%21s", "%20s", false},
        {"%99999999999999999999s", "%s", false}, // a width past any int
        {"%s %s", "%s", false},                  // other arguments: as before
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFitsBuiltin(c.pack, c.builtin), c.fits) << c.pack << " for " << c.builtin;
}

TEST(I18N, AFormattedTextIsCappedAtACharacterStart) {
    // An argument of exactly kMaxFormattedText bytes comes through whole, and the "!" after it is
    // cut off.
    const std::string arg(kMaxFormattedText, 'a');
    EXPECT_EQ(FormatWith(std::string("%s"), arg.c_str()), arg);
    EXPECT_EQ(FormatWith(std::string("%s!"), arg.c_str()), arg);
    // "é" is two bytes: the cut falls into the one at the end and takes it out whole.
    const std::string accented = std::string(kMaxFormattedText - 1, 'a') + "é";
    EXPECT_EQ(FormatWith(std::string("%s"), accented.c_str()),
              std::string(kMaxFormattedText - 1, 'a'));
    EXPECT_EQ(FormatWith(std::string("%s and %d"), "x", 5), "x and 5");
}

class LanguagePackTest : public ::testsupport::TempHomeTest {
protected:
    // Each call overwrites the same file in the fixture's temporary home.
    std::string WritePack(const std::string& text) {
        const std::string path = m_home + "/pack.xml";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::vector<std::pair<std::string, std::string>> warnings;
    // The verifier accepts only kPack's signature string, and only when verifies is set. Each
    // warning is kept as a (text, caption) pair.
    CI18N MakePack(bool verifies = false) {
        return CI18N(
            [verifies](const CXMLItem&, std::string_view signature) {
                return verifies && signature == "c2lnbmVk";
            },
            [this](const std::string& text, const std::string& caption) {
                warnings.emplace_back(text, caption);
            });
    }
};

// The pack mixes valid entries, ids that do not parse or are zero, an upper-case tag and
// attribute, escaped markup, a menu with a bad id and a section with an unknown name, so the
// counts below show which ones load.
constexpr const char* kPack = R"(<?xml version="1.0"?>
<signature>c2lnbmVk</signature>
<KREL>
  <StringResources>
    <string id="0x14E">Pack text of 334</string>
    <string id="not a number">ignored</string>
    <string id="0">ignored too</string>
    <String ID="351">Verbunden mit %s über %s (Dienst: %s)</String>
    <string id="352">Verbindung zu %d fehlgeschlagen</string>
    <string id="176">Nur &lt;hier&gt; &amp; jetzt</string>
  </StringResources>
  <MenuResources>
    <menu id="128"><string id="32771">&amp;Datei</string></menu>
    <menu id="x"><string id="1">skipped menu</string></menu>
  </MenuResources>
  <DialogResources>
    <dialog id="569">
      <caption>Über</caption>
      <string id="1001">Schließen</string>
      <string id="1002">eins;;zwei;</string>
      <string id="513">erstes ohne Id</string>
      <string id="514">zweites ohne Id</string>
    </dialog>
  </DialogResources>
  <unknown><string id="5">ignored section</string></unknown>
</KREL>)";

TEST_F(LanguagePackTest, WithoutAPackTheBuiltInTextsHold) {
    CI18N pack = MakePack();
    std::string out;
    // Without a pack the built-in texts still load; an id with no built-in text fails.
    EXPECT_TRUE(pack.LoadString(out, kTextAppTitle));
    EXPECT_EQ(out, BuiltinText(kTextAppTitle));
    EXPECT_FALSE(pack.LoadString(out, 334)) << "no built-in text 334 exists";
    out = "kept";
    // out keeps its old value when a lookup fails.
    EXPECT_FALSE(pack.GetDialogText(out, 569, 0));
    EXPECT_EQ(out, "kept");
    // An empty path or a missing file loads nothing and warns nothing.
    EXPECT_FALSE(pack.LoadLanguagePack(""));
    EXPECT_FALSE(pack.LoadLanguagePack(m_home + "/missing.xml"));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(LanguagePackTest, APackReplacesStringsMenusAndDialogTexts) {
    CI18N pack = MakePack(true);
    ASSERT_TRUE(pack.LoadLanguagePack(WritePack(kPack)));
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(pack.PackCertified());
    std::string out;
    ASSERT_TRUE(pack.LoadString(out, 334));
    EXPECT_EQ(out, "Pack text of 334");
    ASSERT_TRUE(pack.LoadString(out, 176));
    EXPECT_EQ(out, "Nur <hier> & jetzt");
    // Four strings load: 334 (0x14E), 351, 352 and 176. So "String" and "ID" in upper case are
    // read too, and the ids "not a number" and "0" are skipped.
    EXPECT_EQ(pack.StringCount(), 4u);
    ASSERT_TRUE(pack.GetMenuText(out, 128, 32771));
    EXPECT_EQ(out, "&Datei");
    // The menu whose id is "x" is skipped together with its string.
    EXPECT_EQ(pack.MenuTextCount(), 1u);
    ASSERT_TRUE(pack.GetDialogText(out, 569, 0));
    EXPECT_EQ(out, "Über");
    // Five dialog texts: the caption, at index 0, and four strings.
    EXPECT_EQ(pack.DialogTextCount(), 5u);
    // The program's texts read through the published pack.
    SetLanguagePack(&pack);
    EXPECT_EQ(Text(334), "Pack text of 334");
    // With the pack published, FormatText fills in the pack's German text; after
    // SetLanguagePack(nullptr) it uses the built-in English one.
    EXPECT_EQ(FormatText(kTextConnected, "a", "b", "c"), "Verbunden mit a über b (Dienst: c)");
    SetLanguagePack(nullptr);
    EXPECT_EQ(FormatText(kTextConnected, "a", "b", "c"), "Connected to a using b (Service: c)");
}

TEST_F(LanguagePackTest, APackTextWithOtherConversionsIsNotUsedAsAFormat) {
    CI18N pack = MakePack(true);
    ASSERT_TRUE(pack.LoadLanguagePack(WritePack(kPack)));
    std::string out;
    // 352's pack text takes a number where the built-in text takes three strings.
    ASSERT_TRUE(pack.FormatString(out, kTextConnectFailed, "host", "SOCKS", "MSN"));
    EXPECT_EQ(out, "Connection to host has failed using SOCKS (Service: MSN)");
    ASSERT_TRUE(pack.LoadString(out, kTextConnectFailed))
        << "shown as it is, it is still the pack's";
    EXPECT_EQ(out, "Verbindung zu %d fehlgeschlagen");
    // A pack-only text is a format only without conversions.
    ASSERT_TRUE(pack.FormatString(out, 334));
    EXPECT_EQ(out, "Pack text of 334");
    EXPECT_FALSE(pack.FormatString(out, 9999));
}

// A pack text that asks for a field of a billion characters where the built-in text asks for
// none is shown as it is, but never used as a format: formatting it took seconds and a
// gigabyte.
TEST_F(LanguagePackTest, APackTextWithAHugeFieldIsNotUsedAsAFormat) {
    CI18N pack = MakePack();
    // LoadLanguagePackText takes the XML as text instead of a file, with a lower-case root and no
    // signature.
    ASSERT_TRUE(pack.LoadLanguagePackText(R"(<krel><StringResources>
        <string id="124">%999999999s</string>
        <string id="123">Nicht verschlüsselt: %s</string>
        </StringResources></krel>)"));
    SetLanguagePack(&pack);
    // 124's pack text fails the width check, so the built-in English format is used. 123's pack
    // text asks for no more than its built-in text and is used.
    EXPECT_EQ(FormatText(kTextCommunicationError, "hello"),
              "Unencrypted:\nhello\n(communication error)");
    EXPECT_EQ(FormatText(kTextPeerWithoutProgram, "hello"), "Nicht verschlüsselt: hello");
    SetLanguagePack(nullptr);
    std::string out;
    ASSERT_TRUE(pack.LoadString(out, kTextCommunicationError));
    EXPECT_EQ(out, "%999999999s");
}

TEST_F(LanguagePackTest, UnverifiedPacksWarnAndStillLoad) {
    struct Case {
        const char* name;
        std::string text;
    };
    std::string tampered = kPack;
    // Changing one character of the signature makes the verifier refuse it.
    tampered.replace(tampered.find("c2lnbmVk"), 8, "c2lnbmVl");
    std::string unsigned_ = kPack;
    unsigned_.erase(unsigned_.find("<signature>"),
                    std::string("<signature>c2lnbmVk</signature>").size());
    for (const Case& c : {Case{"bad signature", tampered}, Case{"no signature", unsigned_}}) {
        warnings.clear();
        CI18N pack = MakePack(true);
        ASSERT_TRUE(pack.LoadLanguagePack(WritePack(c.text))) << c.name;
        EXPECT_FALSE(pack.PackCertified()) << c.name;
        // Each unverified pack warns exactly once, with the app title as caption, and its texts
        // are still used.
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_EQ(warnings[0].first, kUncertifiedPackWarning);
        EXPECT_EQ(warnings[0].second, Text(kTextAppTitle));
        std::string out;
        EXPECT_TRUE(pack.LoadString(out, 334)) << c.name;
    }
    // Without a verifier nothing is certified.
    warnings.clear();
    // An empty verifier certifies nothing, so even the signed pack warns.
    CI18N plain(LanguagePackVerifier{}, [this](const std::string& t, const std::string& c) {
        warnings.emplace_back(t, c);
    });
    ASSERT_TRUE(plain.LoadLanguagePack(WritePack(kPack)));
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(LanguagePackTest, AReloadDropsEveryTextOfThePreviousPack) {
    CI18N pack = MakePack(true);
    ASSERT_TRUE(pack.LoadLanguagePack(WritePack(kPack)));
    // The second pack replaces every table, not only the strings.
    ASSERT_TRUE(pack.LoadLanguagePack(WritePack("<krel><StringResources><string id=\"7\">seven"
                                                "</string></StringResources></krel>")));
    std::string out;
    EXPECT_FALSE(pack.LoadString(out, 334));
    EXPECT_FALSE(pack.GetMenuText(out, 128, 32771)) << "menu texts of the old pack stayed";
    EXPECT_FALSE(pack.GetDialogText(out, 569, 0)) << "dialog texts of the old pack stayed";
    EXPECT_TRUE(pack.LoadString(out, 7));
    // A pack that cannot be read, or has no "krel" element, leaves the built-in texts only.
    for (const char* bad :
         {"<krel><StringResources>", "<other/>", "<krel><string id=\"1\">x</krel>"}) {
        ASSERT_TRUE(pack.LoadLanguagePack(WritePack(kPack)));
        EXPECT_FALSE(pack.LoadLanguagePack(WritePack(bad))) << bad;
        EXPECT_FALSE(pack.LoadString(out, 334)) << bad;
        EXPECT_EQ(pack.MenuTextCount() + pack.DialogTextCount(), 0u) << bad;
    }
}

// A dialog made of plain records.
class FakeDialog : public CTranslatableDialog {
public:
    // One child control: its id, window class and text, plus combo items that start as {"old"} so
    // that a replaced list shows.
    struct Child {
        int id;
        std::string className;
        std::string text;
        std::vector<std::string> items{"old"};
    };
    std::vector<Child> children;
    // The translator reads ids and classes through these overrides and writes back through the
    // setters; i indexes children.
    int ChildCount() const override { return static_cast<int>(children.size()); }
    int ChildId(int i) const override { return children[i].id; }
    std::string ChildClass(int i) const override { return children[i].className; }
    void SetChildText(int i, const std::string& text) override { children[i].text = text; }
    void SetComboItems(int i, const std::vector<std::string>& items) override {
        children[i].items = items;
    }
};

TEST_F(LanguagePackTest, DialogsAreTranslatedByControlId) {
    CI18N pack = MakePack(true);
    ASSERT_TRUE(pack.LoadLanguagePack(WritePack(kPack)));
    FakeDialog dialog;
    // The Button gets text 1001 by its id. The two Statics with ids -1 and 0xFFFF take the
    // unnumbered texts 513 and 514 in order. The combobox's "eins;;zwei;" becomes items with the
    // empty parts dropped, and its text stays. 1003 has no pack text.
    dialog.children = {{1001, "Button", "Close"},
                       {-1, "Static", "first"},
                       {1002, "combobox", ""},
                       {0xFFFF, "Static", "second"},
                       {1003, "Edit", "untouched"}};
    pack.TranslateDialog(dialog, 569);
    EXPECT_EQ(dialog.children[0].text, "Schließen");
    EXPECT_EQ(dialog.children[1].text, "erstes ohne Id");
    EXPECT_EQ(dialog.children[2].items, (std::vector<std::string>{"eins", "zwei"}));
    EXPECT_EQ(dialog.children[2].text, "");
    EXPECT_EQ(dialog.children[3].text, "zweites ohne Id");
    EXPECT_EQ(dialog.children[4].text, "untouched");
}

TEST_F(LanguagePackTest, APluginsTextsNeverComeFromThePack) {
    static const int plugin = 0; // its library handle
    // The callback serves the plug-in's texts by id, and nullopt means it has none.
    RegisterModuleTexts(&plugin, [](unsigned id) -> std::optional<std::string> {
        if (id == 334)
            return "the plug-in's 334";
        return std::nullopt;
    });
    CI18N pack = MakePack(true);
    ASSERT_TRUE(pack.LoadLanguagePack(WritePack(kPack)));
    SetLanguagePack(&pack);
    std::string out;
    {
        // While scope lives, lookups reach only the plug-in's texts; the pack's and built-in
        // texts, menus and dialogs are not consulted.
        CResourceSwitch scope(&plugin);
        ASSERT_TRUE(pack.LoadString(out, 334));
        EXPECT_EQ(out, "the plug-in's 334");
        EXPECT_EQ(Text(334), "the plug-in's 334");
        EXPECT_FALSE(pack.LoadString(out, kTextAppTitle)) << "the plug-in has no text 110";
        EXPECT_FALSE(pack.GetDialogText(out, 569, 0));
        EXPECT_FALSE(pack.GetMenuText(out, 128, 32771));
    }
    // Leaving the scope restores the published pack.
    EXPECT_EQ(Text(334), "Pack text of 334");
    UnregisterModuleTexts(&plugin);
    {
        CResourceSwitch scope(&plugin);
        // After unregistering, switching to the handle finds no texts at all.
        EXPECT_FALSE(pack.LoadString(out, 334)) << "an unknown module has no texts";
    }
    // pack is a local, so it is unpublished before it goes out of scope.
    SetLanguagePack(nullptr);
}

} // namespace
} // namespace krel
