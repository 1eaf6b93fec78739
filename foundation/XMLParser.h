#pragma once

#include "foundation/Utilities.h"
#include "foundation/XMLItem.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace krel {

// Results of CXMLParser::Parse and Load. 0 to 10 are the parser's fixed codes; 11 to 13 refuse
// input that could harm the reader (too deep, too large, or holding a NUL byte).
enum XMLParseResult : int {
    kXMLOk = 0,
    kXMLNoSource = 1,         // no source (empty)
    kXMLCannotRead = 2,       // file cannot be opened, resource missing, HTTP status not 200
    kXMLIncomplete = 3,       // the document ends inside a construct or an element
    kXMLTextOutsideRoot = 4,  // text at document level
    kXMLBadMarkup = 5,        // a bad character after "<" or "<!"
    kXMLBadComment = 6,       // "<!-" not followed by "-"
    kXMLBadCData = 7,         // "<![" not followed by "CDATA["
    kXMLUnexpectedEndTag = 8, // an end tag without an open element
    kXMLMismatchedEndTag = 9, // an end tag that does not close the open element
    kXMLDeclaration = 10,     // "<!NAME": declarations are not accepted
    kXMLTooDeep = 11,         // elements nested deeper than kMaxXMLDepth
    kXMLTooLarge = 12,        // more than kMaxXMLSourceBytes
    kXMLNulByte = 13,         // a NUL byte in the text
};

// Largest document (file, download, resource or parsed text) that is accepted, unless a reader
// of a larger kind of document sets its own limit (SetSourceLimit).
inline constexpr std::size_t kMaxXMLSourceBytes = 4u << 20;

// An incremental XML parser over the node tree of CXMLItem. Bytes are taken as they are: no
// character encoding is interpreted. Text nodes are decoded (UnescapeXMLText); attribute text
// is kept raw.
class CXMLParser {
public:
    // Reads the resource named by a "res://TYPE#NAME" source into out; false when it is
    // missing.
    using ResourceLoader =
        std::function<bool(const std::string& type, const std::string& name, std::string& out)>;

    CXMLParser();
    virtual ~CXMLParser();
    CXMLParser(const CXMLParser&) = delete;
    CXMLParser& operator=(const CXMLParser&) = delete;

    // Appends the text to what is still unparsed and parses it. reset starts a new document;
    // final turns pending text at the end into a text node (and lets text stand at document
    // level). Returns kXMLOk or an error; kXMLIncomplete leaves the state as it is, so that a
    // further call can continue the document.
    [[nodiscard]] int Parse(std::string_view text, bool reset, bool final);

    // Parses a whole document (reset, not final) from a source: an "http://" address (through
    // the fetcher), "res://TYPE#NAME" (through the resource loader), or a file path. Sources
    // are capped at the source limit.
    [[nodiscard]] int Load(const std::string& source);
    // The largest document accepted (kMaxXMLSourceBytes unless set).
    void SetSourceLimit(std::size_t bytes) { m_limit = bytes; }

    // A parser given none of its own uses the program's (SetProgramXMLSources).
    void SetHttpFetcher(HttpFetcher fetcher) { m_fetcher = std::move(fetcher); }
    void SetResourceLoader(ResourceLoader loader) { m_resources = std::move(loader); }

    // The document node of the parsed tree.
    const CXMLItem& GetRoot() const { return m_root; }

private:
    enum class State : int {
        Content = 0,
        AfterLt = 1,
        AfterLtBang = 2,
        AfterLtBangDash = 3,
        CDataOpening = 4, // 4 to 9: "CDATA[" one character after another
        Comment = 10,
        CData = 11,
        ProcessingInstruction = 12,
        StartTag = 13,
        EndTag = 14,
    };

    void Reset();
    int Step(char c);
    void FlushText();
    int FinishStartTag();
    int FinishEndTag();

    CXMLItem m_root;
    CXMLItem m_current;
    std::size_t m_depth = 0;
    State m_state = State::Content;
    int m_cdataIndex = 0;    // characters of "CDATA[" matched
    char m_quote = 0;        // the open quote of a start tag, or 0
    std::string m_construct; // the markup being read (after its opening sequence)
    std::string m_text;      // pending element text
    std::size_t m_consumed = 0;
    std::size_t m_limit = kMaxXMLSourceBytes;
    bool m_final = false;
    int m_failed = kXMLOk; // a failed document stays failed until the next reset
    HttpFetcher m_fetcher;
    ResourceLoader m_resources;
};

// The parser the language packs read with.
class CXMLReader : public CXMLParser {};

// The program's ways to "http://" and "res://" sources, for every parser that was given none
// of its own (the program installs its HTTP GET and its resource lookup when it starts; empty
// ones withdraw them). Without them such sources cannot be read.
void SetProgramXMLSources(HttpFetcher fetcher, CXMLParser::ResourceLoader loader);

} // namespace krel
