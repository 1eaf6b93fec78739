#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel {

// Node kinds of the system's small XML toolkit. The numbers are those the parser and the
// digest use and never change.
enum class XMLNodeType : int {
    Document = 0,              // the root: its children one after another
    Comment = 1,               // <!--text-->
    ProcessingInstruction = 2, // <?target rest?>
    Declaration = 3,           // <!name rest>
    Element = 4,               // <name attributes>...</name>
    CData = 5,                 // <![CDATA[text]]>
    Text = 6,                  // the unescaped text
};

// Deepest nesting of elements a parsed document may have. Serialising, digesting and freeing a
// tree walk it recursively, so untrusted input deeper than this is refused by the parser.
inline constexpr std::size_t kMaxXMLDepth = 256;

// A handle to a reference-counted XML node: copying a handle shares the node. A node holds its
// type, its name (for text, comment and CDATA nodes: the text), the raw attribute text after
// the element name (not split into pairs), whether its end tag was seen, and its children in
// order. A default-constructed handle is null.
class CXMLItem {
public:
    using Position = std::size_t;
    static constexpr Position kEndPosition = static_cast<Position>(-1);

    CXMLItem() = default;
    // A new node without parent.
    CXMLItem(XMLNodeType type, std::string name, std::string attributeText = {});
    // A new element holding one child with the text: a text node when asText is set, else a
    // CDATA node.
    static CXMLItem MakeTextElement(std::string name, std::string text,
                                    std::string attributeText = {}, bool asText = true);

    explicit operator bool() const { return m_node != nullptr; }
    bool operator==(const CXMLItem& other) const { return m_node == other.m_node; }

    XMLNodeType GetType() const;
    const std::string& GetName() const;
    const std::string& GetAttributeText() const;
    bool IsClosed() const;
    void SetClosed(bool closed);
    // The parent node, or a null handle for a root or a detached node.
    CXMLItem GetParent() const;

    std::size_t GetChildCount() const;
    CXMLItem GetChild(std::size_t index) const;
    // kEndPosition when there is no child.
    Position GetHeadChildPosition() const;
    // The child at the position; the position moves on (to kEndPosition after the last child).
    CXMLItem GetNextChild(Position& position) const;
    // Makes this node the child's parent and appends it; returns the stored handle.
    CXMLItem AddChild(CXMLItem child);

    // The raw value of the first attribute pair whose name equals the name without regard to
    // case; empty when absent. Pairs are separated by blanks, tabs, CR or LF; a value is quoted
    // with '"' or '\'' and a backslash makes the next character literal. Values are not
    // decoded.
    std::string GetAttribute(std::string_view name) const;
    // Every attribute pair in order, split as GetAttribute splits them.
    std::vector<std::pair<std::string, std::string>> GetAttributePairs() const;

    // Element or document: the children serialised without indentation, text and CDATA as
    // their bare text, comments, processing instructions and declarations left out. Text or
    // CDATA node: its text.
    std::string GetInnerXML() const;

    // The first child element with that local name (the name after a namespace prefix) whose
    // namespace URI equals the given one, both without regard to case; no namespace means the
    // empty namespace. Null when none.
    CXMLItem FindChild(std::string_view localName,
                       std::optional<std::string_view> namespaceURI = std::nullopt) const;
    // Descends by successive FindChild, all in the same namespace.
    CXMLItem FindPath(const std::vector<std::string_view>& names,
                      std::optional<std::string_view> namespaceURI = std::nullopt) const;
    // The value of "xmlns" (or "xmlns:" and the element's prefix) on the element or its
    // nearest ancestor that has it; empty when none.
    std::string GetNamespaceURI() const;

    // indent < 0: nothing between nodes. indent >= 0: every node on its own line (indent tabs,
    // the node, CR LF), children one tab deeper, and an element whose only child is a text node
    // on one line. selfCloseEmpty writes childless elements as <name/>. plainText writes text
    // and CDATA bare and leaves comments, processing instructions and declarations out.
    std::string Serialize(int indent, bool selfCloseEmpty, bool plainText) const;

    // Feeds the canonical form of the tree into a digest: "<ROOT|" children "|ROOT>" for the
    // document; "<PARENT|" name, each attribute pair as "<AN|" name "|AN>" "<AV|" value "|AV>",
    // children, "|PARENT>" for an element ("<PI|" and "<DTD|" alike for processing
    // instructions and declarations); "<CDATA|" text "|CDATA>"; "<TEXT|" text "|TEXT>" unless
    // the text is only blanks, tabs, CR and LF; a comment's text alone. An element named
    // "signature" directly under the document is left out with all below it. The caller starts
    // the digest afresh before.
    void UpdateHash(const std::function<void(std::string_view)>& update) const;

private:
    struct Node;
    explicit CXMLItem(std::shared_ptr<Node> node) : m_node(std::move(node)) {}

    std::shared_ptr<Node> m_node;
};

// Text escaping of element content: "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;",
// "'" -> "&apos;", '"' -> "&quot;".
std::string EscapeXMLText(std::string_view text);
// The reverse, decoding "&apos;", "&quot;", "&lt;", "&gt;" and last "&amp;" (so an escaped
// entity text decodes once, to the entity text). No other reference is decoded.
std::string UnescapeXMLText(std::string_view text);

// Blanks, tabs, CR and LF removed at both ends (the trimming of element texts).
std::string_view TrimXMLSpace(std::string_view text);

} // namespace krel
