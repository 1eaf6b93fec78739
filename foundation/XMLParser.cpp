/*
 * Builds a CXMLItem tree from text fed in one or more pieces, through a character state machine
 * whose state (current element, depth, partial construct, pending text, bytes taken) stays in the
 * parser between calls. Parse takes runs of content and tag text in bulk and hands every other
 * character to Step, which moves between states and calls FlushText, FinishStartTag and
 * FinishEndTag to attach nodes under the current element. Load reads a whole source over HTTP,
 * from a resource loader or from a file, then parses it from a fresh tree. A fetcher or loader
 * held by the parser wins over the program-wide ones that SetProgramXMLSources stores under a
 * mutex.
 */
#include "foundation/XMLParser.h"

#include "foundation/Utilities.h"
#include "platform/Files.h"

#include <algorithm>
#include <mutex>

namespace krel {
namespace {

bool IsXMLSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

// True when the construct's text ends with its closing sequence and that sequence begins
// after the construct's first character (so "<!---->" is not closed by its own "-->").
bool Closes(const std::string& construct, std::string_view closing) {
    // For the comment body "a-->" the size 4 exceeds 3 and the suffix matches, so the comment text
    // becomes "a"; a bare "-->" of size 3 does not close.
    return construct.size() > closing.size() &&
           std::string_view(construct).substr(construct.size() - closing.size()) == closing;
}

constexpr std::string_view kCDataOpening = "CDATA[";

// Shared by every parser; the mutex guards both callbacks, and Load copies them out under it so a
// fetch never runs with the lock held.
struct ProgramSources {
    std::mutex lock;
    HttpFetcher fetcher;
    CXMLParser::ResourceLoader loader;
};

ProgramSources& TheProgramSources() {
    // A function-local static, so it is built once, on first use, even when threads race to it.
    static ProgramSources sources;
    return sources;
}

} // namespace

void SetProgramXMLSources(HttpFetcher fetcher, CXMLParser::ResourceLoader loader) {
    ProgramSources& sources = TheProgramSources();
    std::lock_guard lock(sources.lock);
    sources.fetcher = std::move(fetcher);
    sources.loader = std::move(loader);
}

CXMLParser::CXMLParser() {
    Reset();
}

CXMLParser::~CXMLParser() = default;

void CXMLParser::Reset() {
    // A new document root with the current element on it; clearing m_failed is the only way out of
    // a failed state.
    m_root = CXMLItem(XMLNodeType::Document, {});
    m_current = m_root;
    m_depth = 0;
    m_state = State::Content;
    m_cdataIndex = 0;
    m_quote = 0;
    m_construct.clear();
    m_text.clear();
    m_consumed = 0;
    m_failed = kXMLOk;
}

int CXMLParser::Parse(std::string_view text, bool reset, bool final) {
    if (reset)
        Reset();
    // Failure is sticky: once a call returns an error, each later call returns the same code until
    // a reset.
    if (m_failed != kXMLOk)
        return m_failed;
    m_final = final;
    if (text.find('\0') != std::string_view::npos)
        return m_failed = kXMLNulByte;
    // Written so the subtraction never wraps: with a limit of 100 and 90 bytes taken, 11 more
    // bytes give 11 > 10 and are refused.
    if (m_consumed > m_limit || text.size() > m_limit - m_consumed)
        return m_failed = kXMLTooLarge;
    m_consumed += text.size();
    for (size_t i = 0; i < text.size();) {
        // Text inside an element is taken in runs up to the next "<" (as Step would take it
        // character by character).
        if (m_state == State::Content && !(m_current == m_root && !m_final)) {
            // find gives npos when no "<" follows; min clamps it to the end of the piece.
            const size_t end = std::min(text.find('<', i), text.size());
            m_text.append(text.substr(i, end - i));
            i = end;
            if (i == text.size())
                break;
        }
        // So are a tag's name and attributes, up to the next character that Step acts on: ">"
        // or a quote outside quotes, the closing quote inside them.
        if (m_state == State::StartTag || m_state == State::EndTag) {
            // A one-character buffer so the open quote can serve as a one-character view.
            const char quote[] = {m_quote, '\0'};
            const std::string_view stops = m_state == State::EndTag ? std::string_view(">")
                                           : m_quote != 0           ? std::string_view(quote, 1)
                                                                    : std::string_view(">\"'");
            const size_t end = std::min(text.find_first_of(stops, i), text.size());
            m_construct.append(text.substr(i, end - i));
            i = end;
            if (i == text.size())
                break;
        }
        const int result = Step(text[i++]);
        if (result != kXMLOk)
            return m_failed = result;
    }
    // Only a final call turns the pending text into a node, so text split across pieces becomes
    // one text node.
    if (final)
        FlushText();
    // Still inside an element or a construct: more input is expected, and nothing is marked
    // failed.
    if (!(m_current == m_root) || m_state != State::Content)
        return kXMLIncomplete;
    return kXMLOk;
}

int CXMLParser::Step(char c) {
    switch (m_state) {
    case State::Content:
        // Before the final call, blanks at document level are dropped, not stored as text.
        if (m_current == m_root && !m_final) {
            if (c == '<')
                m_state = State::AfterLt;
            else if (!IsXMLSpace(c))
                return kXMLTextOutsideRoot;
        } else if (c == '<') {
            FlushText();
            m_state = State::AfterLt;
        } else {
            m_text += c;
        }
        return kXMLOk;
    case State::AfterLt:
        // Each new construct starts empty; a start tag keeps its first name character.
        m_construct.clear();
        if (c == '?') {
            m_state = State::ProcessingInstruction;
        } else if (c == '!') {
            m_state = State::AfterLtBang;
        } else if (IsNameStart(c)) {
            m_construct += c;
            m_quote = 0;
            m_state = State::StartTag;
        } else if (c == '/') {
            if (m_current == m_root)
                return kXMLUnexpectedEndTag;
            m_state = State::EndTag;
        } else {
            return kXMLBadMarkup;
        }
        return kXMLOk;
    case State::AfterLtBang:
        if (c == '-') {
            m_state = State::AfterLtBangDash;
        } else if (c == '[') {
            m_cdataIndex = 0;
            m_state = State::CDataOpening;
        } else if (IsNameStart(c)) {
            // "<!" followed by a name (a document type or other declaration) is refused outright.
            return kXMLDeclaration;
        } else {
            return kXMLBadMarkup;
        }
        return kXMLOk;
    case State::AfterLtBangDash:
        if (c != '-')
            return kXMLBadComment;
        m_state = State::Comment;
        return kXMLOk;
    case State::CDataOpening:
        // Matches "CDATA[" one character per call; after the sixth match the CDATA body begins.
        if (c != kCDataOpening[static_cast<size_t>(m_cdataIndex)])
            return kXMLBadCData;
        if (++m_cdataIndex == static_cast<int>(kCDataOpening.size()))
            m_state = State::CData;
        return kXMLOk;
    case State::Comment:
        m_construct += c;
        if (c == '>' && Closes(m_construct, "-->")) {
            m_current.AddChild(
                CXMLItem(XMLNodeType::Comment, m_construct.substr(0, m_construct.size() - 3)));
            m_state = State::Content;
        }
        return kXMLOk;
    case State::CData:
        m_construct += c;
        if (c == '>' && Closes(m_construct, "]]>")) {
            m_current.AddChild(
                CXMLItem(XMLNodeType::CData, m_construct.substr(0, m_construct.size() - 3)));
            m_state = State::Content;
        }
        return kXMLOk;
    case State::ProcessingInstruction:
        m_construct += c;
        if (c == '>' && Closes(m_construct, "?>")) {
            // The target is everything up to the first blank, and exactly one blank is skipped:
            // "xml version='1'" gives target "xml" and rest "version='1'".
            const std::string body = m_construct.substr(0, m_construct.size() - 2);
            size_t split = 0;
            while (split < body.size() && !IsXMLSpace(body[split]))
                ++split;
            m_current.AddChild(CXMLItem(XMLNodeType::ProcessingInstruction, body.substr(0, split),
                                        split < body.size() ? body.substr(split + 1) : ""));
            m_state = State::Content;
        }
        return kXMLOk;
    case State::StartTag:
        // A ">" inside quotes belongs to the attribute text and does not end the tag.
        if (c == '>' && m_quote == 0)
            return FinishStartTag();
        if (m_quote == 0 && (c == '"' || c == '\''))
            m_quote = c;
        else if (m_quote != 0 && c == m_quote)
            m_quote = 0;
        m_construct += c;
        return kXMLOk;
    case State::EndTag:
        if (c == '>')
            return FinishEndTag();
        m_construct += c;
        return kXMLOk;
    }
    return kXMLOk;
}

void CXMLParser::FlushText() {
    if (m_text.empty())
        return;
    m_current.AddChild(CXMLItem(XMLNodeType::Text, UnescapeXMLText(m_text)));
    m_text.clear();
}

int CXMLParser::FinishStartTag() {
    std::string_view tag = m_construct;
    // A trailing "/" marks an element with no end tag: "a x='1'/" gives name "a", attributes
    // "x='1'", and the element is closed without becoming current.
    const bool empty = !tag.empty() && tag.back() == '/';
    if (empty)
        tag.remove_suffix(1);
    // The first blank outside quotes splits the name from the attribute text.
    size_t split = 0;
    char quote = 0;
    for (; split < tag.size(); ++split) {
        const char c = tag[split];
        if (quote == 0 && IsXMLSpace(c))
            break;
        if (quote == 0 && (c == '"' || c == '\''))
            quote = c;
        else if (c == quote)
            quote = 0;
    }
    // The attribute text stays raw (a blank before "/>" included), so that writing the element
    // out again gives back what was read.
    const std::string_view attributes =
        split < tag.size() ? tag.substr(split + 1) : std::string_view();
    CXMLItem element = m_current.AddChild(
        CXMLItem(XMLNodeType::Element, std::string(tag.substr(0, split)), std::string(attributes)));
    m_state = State::Content;
    if (empty) {
        element.SetClosed(true);
        return kXMLOk;
    }
    // Depth counts open elements only; the element is already attached when kXMLTooDeep is
    // returned, and the failure sticks.
    if (m_depth >= kMaxXMLDepth)
        return kXMLTooDeep;
    m_current = element;
    ++m_depth;
    return kXMLOk;
}

int CXMLParser::FinishEndTag() {
    std::string_view name = m_construct;
    // Only trailing blanks are trimmed, so "</a >" matches "a" but "</ a>" does not.
    while (!name.empty() && IsXMLSpace(name.back()))
        name.remove_suffix(1);
    // Compared without regard to case against the innermost open element alone; any other name
    // fails the parse.
    if (!NamesEqual(name, m_current.GetName()))
        return kXMLMismatchedEndTag;
    m_current.SetClosed(true);
    // Never the root here: an end tag at the root was already refused in AfterLt.
    m_current = m_current.GetParent();
    --m_depth;
    m_state = State::Content;
    return kXMLOk;
}

int CXMLParser::Load(const std::string& source) {
    if (source.empty())
        return kXMLNoSource;
    std::string data;
    // Copies, so the program-wide callbacks are read under the lock and then used without it.
    HttpFetcher fetcher = m_fetcher;
    ResourceLoader loader = m_resources;
    if (!fetcher || !loader) {
        ProgramSources& program = TheProgramSources();
        std::lock_guard lock(program.lock);
        if (!fetcher)
            fetcher = program.fetcher;
        if (!loader)
            loader = program.loader;
    }
    if (source.size() >= 8 && StartsWithNoCase(source, "http://")) {
        if (!fetcher || !fetcher(source, m_limit, data))
            return kXMLCannotRead;
        if (data.size() > m_limit)
            return kXMLTooLarge;
    } else if (source.size() >= 7 && StartsWithNoCase(source, "res://")) {
        const std::string rest = source.substr(6);
        const size_t hash = rest.find('#');
        const std::string type = rest.substr(0, hash);
        const std::string name = hash == std::string::npos ? std::string() : rest.substr(hash);
        // A resource that loads as empty counts as unreadable.
        if (!loader || !loader(type, name, data) || data.empty())
            return kXMLCannotRead;
        if (data.size() > m_limit)
            return kXMLTooLarge;
    } else {
        // Anything else is a file path, read with the same byte limit.
        switch (ReadFileCapped(source, m_limit, data)) {
        case FileStatus::Ok:
            break;
        case FileStatus::TooLarge:
            return kXMLTooLarge;
        default:
            return kXMLCannotRead;
        }
    }
    // Parsed from a fresh tree as a non-final piece, so only blanks may stand outside the root
    // element, and an unclosed document yields kXMLIncomplete.
    return Parse(data, true, false);
}

} // namespace krel
