#include "TempHome.h"
#include "foundation/XMLParser.h"
#include "foundation/XMLWriter.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace krel {
namespace {

int ParseText(CXMLParser& parser, std::string_view text, bool final = false) {
    return parser.Parse(text, true, final);
}

TEST(XMLParser, ErrorCodes) {
    std::string deep, deepEnough;
    for (size_t i = 0; i < kMaxXMLDepth; ++i)
        deepEnough += "<a>";
    for (size_t i = 0; i < kMaxXMLDepth; ++i)
        deepEnough += "</a>";
    for (size_t i = 0; i <= kMaxXMLDepth; ++i)
        deep += "<a>";
    const struct {
        std::string text;
        int expected;
    } cases[] = {
        {"", kXMLOk},
        {" \t\r\n<a/>\r\n", kXMLOk},
        {"<A x='1'></a >", kXMLOk}, // end tags close without regard to case
        {"<a x='>' y=\"/>\"></a>", kXMLOk},
        {"<a><!--c--><![CDATA[<&>]]><?pi x?></a>", kXMLOk},
        {deepEnough, kXMLOk},
        {"<a>", kXMLIncomplete},
        {"<a", kXMLIncomplete},
        {"<a><!-- open", kXMLIncomplete},
        {"<a><!----></a>", kXMLIncomplete}, // an empty comment is not closed by its own "-->"
        {"<a/><b", kXMLIncomplete},
        {"x<a/>", kXMLTextOutsideRoot},
        {"<a/>x", kXMLTextOutsideRoot},
        {"<1/>", kXMLBadMarkup},
        {"< a/>", kXMLBadMarkup},
        {"<a><!1></a>", kXMLBadMarkup},
        {"<a><!-x--></a>", kXMLBadComment},
        {"<a><![CDATX[x]]></a>", kXMLBadCData},
        {"</a>", kXMLUnexpectedEndTag},
        {"<a/></a>", kXMLUnexpectedEndTag},
        {"<a></b>", kXMLMismatchedEndTag},
        {"<a><b></a></b>", kXMLMismatchedEndTag},
        {"<!DOCTYPE krel>", kXMLDeclaration},
        {deep, kXMLTooDeep},
        {std::string("<a>\0</a>", 8), kXMLNulByte},
    };
    for (const auto& c : cases) {
        CXMLParser parser;
        EXPECT_EQ(ParseText(parser, c.text), c.expected) << c.text.substr(0, 40);
    }
    CXMLParser parser;
    EXPECT_EQ(parser.Parse(std::string(kMaxXMLSourceBytes + 1, ' '), true, false), kXMLTooLarge);
    // A failed document stays failed until it is reset.
    EXPECT_EQ(parser.Parse("<a/>", false, false), kXMLTooLarge);
    EXPECT_EQ(parser.Parse("<a/>", true, false), kXMLOk);
}

TEST(XMLParser, TreeOfADocument) {
    CXMLParser parser;
    ASSERT_EQ(ParseText(parser, "<?xml version=\"1.0\"?>\r\n<!-- note -->\r\n"
                                "<Krel version=\"2\"><item><name> A &amp; B </name>"
                                "<empty/><![CDATA[<raw>]]></item></Krel>"),
              kXMLOk);
    const CXMLItem& root = parser.GetRoot();
    ASSERT_EQ(root.GetChildCount(), 3u);
    EXPECT_EQ(root.GetChild(0).GetType(), XMLNodeType::ProcessingInstruction);
    EXPECT_EQ(root.GetChild(0).GetName(), "xml");
    EXPECT_EQ(root.GetChild(0).GetAttributeText(), "version=\"1.0\"");
    EXPECT_EQ(root.GetChild(1).GetType(), XMLNodeType::Comment);
    EXPECT_EQ(root.GetChild(1).GetName(), " note ");
    const CXMLItem krel = root.FindChild("krel");
    ASSERT_TRUE(krel);
    EXPECT_TRUE(krel.IsClosed());
    EXPECT_EQ(krel.GetAttribute("VERSION"), "2");
    const CXMLItem item = krel.FindChild("item");
    EXPECT_EQ(item.GetParent(), krel);
    EXPECT_EQ(item.FindChild("name").GetInnerXML(), " A & B ");
    EXPECT_EQ(item.GetInnerXML(), "<name> A & B </name><empty/><raw>");

    std::vector<XMLNodeType> kinds;
    for (auto pos = item.GetHeadChildPosition(); pos != CXMLItem::kEndPosition;)
        kinds.push_back(item.GetNextChild(pos).GetType());
    EXPECT_EQ(kinds, (std::vector<XMLNodeType>{XMLNodeType::Element, XMLNodeType::Element,
                                               XMLNodeType::CData}));
}

// Whatever was read is written so that it reads back the same, even an instruction without
// target or rest ("<? ?>", not closed again if written as "<??>").
TEST(XMLItem, WhatWasReadIsWrittenSoThatItReadsBackTheSame) {
    for (const std::string text : {"<a><? ?><?pi?><? x?><!-- --><![CDATA[ ]]></a>",
                                   "<?xml version=\"1.0\"?><a x='>' y><b/>t&amp;u</a>"}) {
        CXMLParser parser;
        ASSERT_EQ(ParseText(parser, text), kXMLOk) << text;
        const std::string compact = parser.GetRoot().Serialize(-1, true, false);
        CXMLParser again;
        ASSERT_EQ(ParseText(again, compact), kXMLOk) << compact;
        EXPECT_EQ(again.GetRoot().Serialize(-1, true, false), compact);
    }
}

TEST(XMLParser, DocumentsMayArriveInPieces) {
    const std::string text = "<a x='1'><!-- c --><b>t&amp;u</b><![CDATA[z]]></a>";
    CXMLParser whole;
    ASSERT_EQ(ParseText(whole, text), kXMLOk);
    for (size_t cut = 1; cut < text.size(); ++cut) {
        CXMLParser pieces;
        EXPECT_EQ(pieces.Parse(text.substr(0, cut), true, false), kXMLIncomplete) << cut;
        ASSERT_EQ(pieces.Parse(text.substr(cut), false, false), kXMLOk) << cut;
        EXPECT_EQ(pieces.GetRoot().Serialize(-1, true, false),
                  whole.GetRoot().Serialize(-1, true, false))
            << cut;
    }
}

TEST(XMLParser, FinalLetsTextStandAtDocumentLevel) {
    CXMLParser parser;
    ASSERT_EQ(parser.Parse("a &lt; b", true, true), kXMLOk);
    ASSERT_EQ(parser.GetRoot().GetChildCount(), 1u);
    EXPECT_EQ(parser.GetRoot().GetChild(0).GetName(), "a < b");
}

TEST(XMLEntities, EscapeAndDecodeOnce) {
    const std::string text = "<a href=\"x\">Tom & 'Jerry'</a>";
    EXPECT_EQ(EscapeXMLText(text),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &apos;Jerry&apos;&lt;/a&gt;");
    EXPECT_EQ(UnescapeXMLText(EscapeXMLText(text)), text);
    // The escaped form of an entity text decodes once, to the entity text.
    EXPECT_EQ(UnescapeXMLText("&amp;lt;"), "&lt;");
    EXPECT_EQ(UnescapeXMLText("&#x41;&nbsp;"), "&#x41;&nbsp;"); // no other reference

    // Round trip through a document.
    const CXMLItem element = CXMLItem::MakeTextElement("t", text + " &amp;");
    CXMLParser parser;
    ASSERT_EQ(ParseText(parser, element.Serialize(-1, true, false)), kXMLOk);
    EXPECT_EQ(parser.GetRoot().FindChild("t").GetInnerXML(), text + " &amp;");
}

TEST(XMLItem, AttributeLookup) {
    const CXMLItem item(XMLNodeType::Element, "e",
                        "a=\"1\"\tB='two words'\r\nc=\"say \\\"hi\\\"\" d=\"it's\" e=bare");
    EXPECT_EQ(item.GetAttribute("a"), "1");
    EXPECT_EQ(item.GetAttribute("b"), "two words");
    EXPECT_EQ(item.GetAttribute("c"), "say \"hi\"");
    EXPECT_EQ(item.GetAttribute("d"), "it's");
    EXPECT_EQ(item.GetAttribute("e"), "bare");
    EXPECT_EQ(item.GetAttribute("missing"), "");
    EXPECT_EQ(item.GetAttributePairs().size(), 5u);
}

TEST(XMLItem, Namespaces) {
    CXMLParser parser;
    ASSERT_EQ(ParseText(parser, "<r xmlns:p='urn:P'><p:a/><a xmlns='urn:D'><b/></a><a/></r>"),
              kXMLOk);
    const CXMLItem r = parser.GetRoot().FindChild("r");
    EXPECT_EQ(r.FindChild("a", "URN:p").GetName(), "p:a");
    EXPECT_EQ(r.FindChild("a", "urn:D").GetNamespaceURI(), "urn:D");
    EXPECT_EQ(r.FindPath({"a", "b"}, "urn:D").GetName(), "b");
    // No namespace: the first a without one (the third child).
    EXPECT_EQ(r.FindChild("a"), r.GetChild(2));
    EXPECT_FALSE(r.FindPath({"a", "b"}));
}

TEST(XMLItem, SerializeForms) {
    CXMLItem doc(XMLNodeType::Document, {});
    doc.AddChild(CXMLItem(XMLNodeType::ProcessingInstruction, "xml", "version=\"1.0\""));
    doc.AddChild(CXMLItem(XMLNodeType::Comment, " c "));
    CXMLItem root = doc.AddChild(CXMLItem(XMLNodeType::Element, "krel", "v=\"1\""));
    CXMLItem list = root.AddChild(CXMLItem(XMLNodeType::Element, "list"));
    list.AddChild(CXMLItem::MakeTextElement("name", "a<b"));
    list.AddChild(CXMLItem::MakeTextElement("data", "x", "", false));
    root.AddChild(CXMLItem(XMLNodeType::Element, "empty"));

    EXPECT_EQ(doc.Serialize(0, true, false), "<?xml version=\"1.0\"?>\r\n"
                                             "<!-- c -->\r\n"
                                             "<krel v=\"1\">\r\n"
                                             "\t<list>\r\n"
                                             "\t\t<name>a&lt;b</name>\r\n"
                                             "\t\t<data>\r\n"
                                             "\t\t\t<![CDATA[x]]>\r\n"
                                             "\t\t</data>\r\n"
                                             "\t</list>\r\n"
                                             "\t<empty/>\r\n"
                                             "</krel>\r\n");
    EXPECT_EQ(doc.Serialize(-1, false, false),
              "<?xml version=\"1.0\"?><!-- c --><krel v=\"1\"><list><name>a&lt;b</name>"
              "<data><![CDATA[x]]></data></list><empty></empty></krel>");
    EXPECT_EQ(doc.Serialize(-1, true, true),
              "<krel v=\"1\"><list><name>a<b</name><data>x</data></list><empty/></krel>");
}

// The canonical digest input of a small tree, in full.
TEST(XMLItem, DigestInput) {
    CXMLParser parser;
    ASSERT_EQ(ParseText(parser, "<?xml version=\"1.0\" encoding='UTF-8'?>\r\n"
                                "<krel a=\"1\"><!--c--><s id=\"7\">Hi &amp; bye</s>\r\n"
                                "  <![CDATA[raw]]><signature>in</signature></krel>\r\n"
                                "<Signature>abc</Signature>"),
              kXMLOk);
    std::string fed;
    parser.GetRoot().UpdateHash([&](std::string_view part) { fed += part; });
    EXPECT_EQ(fed, "<ROOT|"
                   "<PI|xml<AN|version|AN><AV|1.0|AV><AN|encoding|AN><AV|UTF-8|AV>|PI>"
                   "<PARENT|krel<AN|a|AN><AV|1|AV>"
                   "c"
                   "<PARENT|s<AN|id|AN><AV|7|AV><TEXT|Hi & bye|TEXT>|PARENT>"
                   "<CDATA|raw|CDATA>"
                   "<PARENT|signature<TEXT|in|TEXT>|PARENT>" // only the top-level one is left out
                   "|PARENT>"
                   "|ROOT>");
}

// Trees far deeper than the parser admits are freed without exhausting the stack.
TEST(XMLItem, DeepTreesAreFreedWithoutRecursion) {
    CXMLItem root(XMLNodeType::Element, "a");
    CXMLItem at = root;
    for (int i = 0; i < 1000000; ++i)
        at = at.AddChild(CXMLItem(XMLNodeType::Element, "a"));
    at = CXMLItem();
    root = CXMLItem();
    SUCCEED();
}

using XMLLoad = ::testsupport::TempHomeTest;

TEST_F(XMLLoad, Sources) {
    const std::string path = m_home + "/doc.xml";
    std::ofstream(path) << "<a>file</a>";
    CXMLParser parser;
    EXPECT_EQ(parser.Load(""), kXMLNoSource);
    EXPECT_EQ(parser.Load(m_home + "/missing.xml"), kXMLCannotRead);
    EXPECT_EQ(parser.Load(m_home), kXMLCannotRead);
    ASSERT_EQ(parser.Load(path), kXMLOk);
    EXPECT_EQ(parser.GetRoot().FindChild("a").GetInnerXML(), "file");

    // Files are read with their length: a NUL byte is refused, not a place to stop.
    std::ofstream(path, std::ios::binary) << std::string("<a>x\0</a>", 9);
    EXPECT_EQ(parser.Load(path), kXMLNulByte);
    std::ofstream(path, std::ios::binary)
        << "<a>" << std::string(kMaxXMLSourceBytes, 'x') << "</a>";
    EXPECT_EQ(parser.Load(path), kXMLTooLarge);

    EXPECT_EQ(parser.Load("http://example.org/pack.xml"), kXMLCannotRead); // no fetcher
    std::string asked;
    parser.SetHttpFetcher([&](const std::string& url, size_t, std::string& body) {
        asked = url;
        body = "<a>web</a>";
        return url.find("missing") == std::string::npos;
    });
    ASSERT_EQ(parser.Load("HTTP://example.org/pack.xml"), kXMLOk);
    EXPECT_EQ(asked, "HTTP://example.org/pack.xml");
    EXPECT_EQ(parser.GetRoot().FindChild("a").GetInnerXML(), "web");
    EXPECT_EQ(parser.Load("http://example.org/missing"), kXMLCannotRead);

    parser.SetResourceLoader(
        [](const std::string& type, const std::string& name, std::string& out) {
            out = "<r t='" + type + "' n='" + name + "'/>";
            return type == "XML";
        });
    ASSERT_EQ(parser.Load("res://XML#101"), kXMLOk);
    EXPECT_EQ(parser.GetRoot().FindChild("r").GetAttribute("n"), "#101");
    EXPECT_EQ(parser.Load("res://BMP#1"), kXMLCannotRead);

    // A parser given no readers of its own uses the program's, while they are installed; its
    // own come first.
    SetProgramXMLSources(
        [](const std::string&, size_t, std::string& body) {
            body = "<a>program</a>";
            return true;
        },
        [](const std::string&, const std::string&, std::string& out) {
            out = "<a>document</a>";
            return true;
        });
    CXMLReader plain;
    ASSERT_EQ(plain.Load("http://example.org/pack.xml"), kXMLOk);
    EXPECT_EQ(plain.GetRoot().FindChild("a").GetInnerXML(), "program");
    ASSERT_EQ(plain.Load("res://XML#1"), kXMLOk);
    EXPECT_EQ(plain.GetRoot().FindChild("a").GetInnerXML(), "document");
    ASSERT_EQ(parser.Load("http://example.org/pack.xml"), kXMLOk);
    EXPECT_EQ(parser.GetRoot().FindChild("a").GetInnerXML(), "web");
    SetProgramXMLSources({}, {});
    EXPECT_EQ(plain.Load("http://example.org/pack.xml"), kXMLCannotRead);
}

TEST_F(XMLLoad, WriterSavesAtomically) {
    CXMLWriter writer;
    writer.GetDocument().AddChild(CXMLItem::MakeTextElement("a", "b"));
    EXPECT_EQ(writer.GetText(), "<a>b</a>");
    ASSERT_TRUE(writer.SaveToFile(m_home + "/w.xml"));
    CXMLParser parser;
    ASSERT_EQ(parser.Load(m_home + "/w.xml"), kXMLOk);
    EXPECT_EQ(parser.GetRoot().Serialize(-1, true, false), "<a>b</a>");
    EXPECT_FALSE(writer.SaveToFile(m_home + "/none/w.xml"));
}

} // namespace
} // namespace krel
