/*
 * Tests the header-block helpers over CR LF text. A block ends at the first empty line, and a
 * header counts only where its name starts a line and matches with case. The one-pass reader, the
 * single view reader and the copying getter must all agree. The edit helpers change a line or the
 * body only when the text has the CR LF framing they look for. CMimeParameters splits a "value;
 * name=value" list, and quotes and brackets keep separators inside a value.
 */
#include "foundation/HeaderLines.h"

#include "foundation/MimeParameters.h"

#include <array>
#include <gtest/gtest.h>
#include <string_view>

namespace krel {
namespace {

TEST(HeaderLines, ValuesAreSeenOnlyInTheBlockAndAtLineStarts) {
    // The blank line ends the block after "B: 2", so the third "B" line lies in the body.
    const std::string block = "A: 1\r\nB: 2\r\n\r\nB: 3\r\n";
    struct Case {
        std::string text, name;
        int index;
        std::string expected;
    };
    const Case cases[] = {
        {block, "B", 0, "2"},
        {block, "B", 1, ""}, // the next occurrence lies in the body
        {block, "A", 0, "1"},
        {"XB: 1\r\nC: 2\r\n\r\n", "B", 0, ""}, // not at a line start
        {"b: 1\r\n\r\n", "B", 0, ""},          // case counts
        {"A:1\r\n\r\n", "A:", 0, "1"},         // name given with its colon, no blank
        {"A:  2\r\n\r\n", "A", 0, " 2"},       // only one blank skipped
        {"A: 1\r\nA: 2\r\n\r\n", "A", 1, "2"},
        {"A: last", "A", 0, "last"}, // up to the end without CR LF
    };
    // The index picks the n-th matching line inside the block, counting from zero.
    for (const auto& c : cases)
        EXPECT_EQ(GetHeaderValue(c.text, c.name, c.index), c.expected) << c.text << " " << c.name;

    // line starts at a value no offset here can take, so the check below shows that
    // FindHeaderValue wrote it.
    size_t line = 99;
    // "A: 1\r\n" is six bytes, so the "B" line starts at offset 6 and its value, after "B: ",
    // starts at 9.
    EXPECT_EQ(FindHeaderValue(block, "B", &line), 9);
    EXPECT_EQ(line, 6u);
    EXPECT_EQ(FindHeaderValue(block, "C"), -1);
}

TEST(HeaderLines, SeveralValuesReadInOnePassAreThoseReadOneByOne) {
    const std::array<std::string_view, 7> names{"A",           "B", "A:", "Message",
                                                "MessageType", "C", "Via"};
    const std::string blocks[] = {
        "A: 1\r\nB: 2\r\n\r\nB: 3\r\nC: 4\r\n",
        "MessageType: x\r\nMessage: y\r\nA:1\r\nA: 2\r\n\r\n",
        "XB: 1\r\nB: 2",              // no blank line: all of it is the block
        "A: 1\n\r\nB: 2\r\n\r\nC: 3", // a bare line feed does not end the block
        "\r\n\r\nA: 1\r\n",           // an empty block
        "Via: \r\nC:\r\n\r\n",        // present with empty values
        "",
    };
    for (const std::string& block : blocks) {
        // values[i] answers names[i]. "A" and "A:" name the same header, and the pass must keep
        // "Message" apart from the "MessageType" line just as the single reads do.
        const auto values = HeaderValueViews(block, names);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(values[i], HeaderValueView(block, names[i])) << block << " " << names[i];
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(HeaderValueView(block, names[i]), GetHeaderValue(block, names[i]))
                << block << " " << names[i];
    }
}

TEST(HeaderLines, EditsKeepTheBlockShape) {
    std::string m = "A: 1\r\n\r\nbody";
    // Returns 1 when it rewrote a line; the line keeps its CR LF, and the blank line and body stay
    // as they were.
    EXPECT_EQ(SetHeaderValue(m, "A", "22"), 1);
    EXPECT_EQ(m, "A: 22\r\n\r\nbody");
    EXPECT_EQ(SetHeaderValue(m, "Z", "1"), 0);
    // The new line goes at the end of the block, just before the blank line.
    EXPECT_EQ(AddHeaderLine(m, "B: 3"), 1);
    EXPECT_EQ(m, "A: 22\r\nB: 3\r\n\r\nbody");
    RemoveHeader(m, "A");
    EXPECT_EQ(m, "B: 3\r\n\r\nbody");
    EXPECT_EQ(GetMessageBody(m), "body");
    EXPECT_EQ(SetMessageBody(m, "new"), 1);
    EXPECT_EQ(m, "B: 3\r\n\r\nnew");

    std::string noBlank = "A: 1";
    // noBlank has no CR LF at all, so each edit below returns 0 or leaves the text as it was.
    EXPECT_EQ(SetHeaderValue(noBlank, "A", "2"), 0); // the line has no CR LF
    EXPECT_EQ(AddHeaderLine(noBlank, "B: 1"), 0);
    EXPECT_EQ(SetMessageBody(noBlank, "x"), 0);
    RemoveHeader(noBlank, "A");
    EXPECT_EQ(noBlank, "A: 1");
    EXPECT_EQ(GetMessageBody("A: 1\r\n\r\n\r\n"), "");
    EXPECT_EQ(GetMessageBody("no block"), "");
}

TEST(HeaderLines, Parameters) {
    const std::string v = "text/plain; charset=UTF-8;x=1\r\nmore";
    // A parameter value ends at ';' or at CR LF, so "x" gives "1" and "more" is never read.
    EXPECT_EQ(GetHeaderParameter(v, "charset"), "UTF-8");
    EXPECT_EQ(GetHeaderParameter(v, "x"), "1");
    EXPECT_EQ(GetHeaderParameter("FN=Arial; EF=; CO=0", "FN"), "Arial");
    EXPECT_EQ(GetHeaderParameter("FN=Arial; EF=; CO=0", "EF"), "");
    // "XCO" does not match "CO": the name must match whole.
    EXPECT_EQ(GetHeaderParameter("XCO=1; CO=2", "CO"), "2");
    EXPECT_EQ(GetHeaderParameter("a=1", "b"), "");
}

TEST(MimeParameters, MainValueAndTrimmedNames) {
    CMimeParameters p("text/plain; charset=UTF-8");
    EXPECT_EQ(p.GetValue(), "text/plain");
    EXPECT_EQ(p.GetParameter("charset"), "UTF-8");
    // The rebuilt text drops the blank after each ';'.
    EXPECT_EQ(p.GetText(), "text/plain;charset=UTF-8");
}

TEST(MimeParameters, QuotesAndBracketsProtectSeparators) {
    CMimeParameters p("a; b=\"x;y\"; c=(1;2); d='q=r'");
    EXPECT_EQ(p.GetValue(), "a");
    // Quotes and brackets stay part of the value they guard.
    EXPECT_EQ(p.GetParameter("b"), "\"x;y\"");
    EXPECT_EQ(p.GetParameter("c"), "(1;2)");
    EXPECT_EQ(p.GetParameter("d"), "'q=r'");
}

TEST(MimeParameters, MSNFormatHeaderRoundTrip) {
    CMimeParameters p("FN=MS%20Sans%20Serif; EF=; CO=0000dc; CS=0; PF=0");
    EXPECT_EQ(p.GetValue(), "FN=MS%20Sans%20Serif");
    EXPECT_EQ(p.GetParameter("CO"), "0000dc");
    p.SetParameter("CO", "ff0000");
    // A null value removes the parameter, and the others keep their order.
    p.SetParameter("CS", nullptr);
    EXPECT_EQ(p.GetText(), "FN=MS%20Sans%20Serif;EF=;CO=ff0000;PF=0");
    // A later part without "=" goes under the empty name; a trailing one is dropped.
    CMimeParameters q("v; loose; n=1; tail");
    // The blank before "loose" is kept, because only the name side is trimmed here.
    EXPECT_EQ(q.GetParameter(""), " loose");
    EXPECT_EQ(q.Parameters().size(), 2u);
    // Unbalanced closers never go below zero.
    CMimeParameters r("v)); a=1");
    EXPECT_EQ(r.GetParameter("a"), "1");
}

} // namespace
} // namespace krel
