#include "foundation/XMLItem.h"

#include "foundation/Utilities.h"

#include <algorithm>

namespace krel {

struct CXMLItem::Node {
    XMLNodeType type = XMLNodeType::Document;
    std::string name;
    std::string attributeText;
    bool closed = false;
    std::weak_ptr<Node> parent;
    std::vector<std::shared_ptr<Node>> children;

    // Frees the subtree without recursion: nodes no longer shared hand their children to a
    // work list before they go, so a deep tree cannot exhaust the stack.
    ~Node() {
        std::vector<std::shared_ptr<Node>> pending = std::move(children);
        while (!pending.empty()) {
            std::shared_ptr<Node> node = std::move(pending.back());
            pending.pop_back();
            if (node.use_count() == 1) {
                for (auto& child : node->children)
                    pending.push_back(std::move(child));
                node->children.clear();
            }
        }
    }
};

namespace {

bool IsXMLSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    size_t at = text.find(from);
    if (at == std::string::npos)
        return;
    out.reserve(text.size());
    for (; at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    text.swap(out);
}

std::vector<std::pair<std::string, std::string>> SplitAttributePairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && IsXMLSpace(text[i]))
            ++i;
        if (i >= n)
            break;
        std::string name;
        while (i < n && text[i] != '=' && !IsXMLSpace(text[i]))
            name += text[i++];
        std::string value;
        if (i < n && text[i] == '=') {
            ++i;
            char quote = 0;
            while (i < n && (quote != 0 || !IsXMLSpace(text[i]))) {
                const char c = text[i++];
                if (c == '\\') {
                    if (i < n)
                        value += text[i++];
                } else if (quote == 0 && (c == '"' || c == '\'')) {
                    quote = c;
                } else if (c == quote) {
                    quote = 0;
                } else {
                    value += c;
                }
            }
        }
        pairs.emplace_back(std::move(name), std::move(value));
    }
    return pairs;
}

} // namespace

std::string EscapeXMLText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string UnescapeXMLText(std::string_view text) {
    std::string out(text);
    if (out.find('&') == std::string::npos)
        return out;
    ReplaceAll(out, "&apos;", "'");
    ReplaceAll(out, "&quot;", "\"");
    ReplaceAll(out, "&lt;", "<");
    ReplaceAll(out, "&gt;", ">");
    ReplaceAll(out, "&amp;", "&");
    return out;
}

std::string_view TrimXMLSpace(std::string_view text) {
    while (!text.empty() && IsXMLSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsXMLSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

CXMLItem::CXMLItem(XMLNodeType type, std::string name, std::string attributeText)
    : m_node(std::make_shared<Node>()) {
    m_node->type = type;
    m_node->name = std::move(name);
    m_node->attributeText = std::move(attributeText);
}

CXMLItem CXMLItem::MakeTextElement(std::string name, std::string text, std::string attributeText,
                                   bool asText) {
    CXMLItem element(XMLNodeType::Element, std::move(name), std::move(attributeText));
    element.AddChild(CXMLItem(asText ? XMLNodeType::Text : XMLNodeType::CData, std::move(text)));
    element.SetClosed(true);
    return element;
}

XMLNodeType CXMLItem::GetType() const {
    return m_node ? m_node->type : XMLNodeType::Document;
}

const std::string& CXMLItem::GetName() const {
    static const std::string empty;
    return m_node ? m_node->name : empty;
}

const std::string& CXMLItem::GetAttributeText() const {
    static const std::string empty;
    return m_node ? m_node->attributeText : empty;
}

bool CXMLItem::IsClosed() const {
    return m_node && m_node->closed;
}

void CXMLItem::SetClosed(bool closed) {
    if (m_node)
        m_node->closed = closed;
}

CXMLItem CXMLItem::GetParent() const {
    return m_node ? CXMLItem(m_node->parent.lock()) : CXMLItem();
}

std::size_t CXMLItem::GetChildCount() const {
    return m_node ? m_node->children.size() : 0;
}

CXMLItem CXMLItem::GetChild(std::size_t index) const {
    if (!m_node || index >= m_node->children.size())
        return {};
    return CXMLItem(m_node->children[index]);
}

CXMLItem::Position CXMLItem::GetHeadChildPosition() const {
    return GetChildCount() == 0 ? kEndPosition : 0;
}

CXMLItem CXMLItem::GetNextChild(Position& position) const {
    if (position == kEndPosition || position >= GetChildCount()) {
        position = kEndPosition;
        return {};
    }
    CXMLItem child = GetChild(position);
    position = position + 1 < GetChildCount() ? position + 1 : kEndPosition;
    return child;
}

CXMLItem CXMLItem::AddChild(CXMLItem child) {
    if (!m_node || !child.m_node)
        return {};
    child.m_node->parent = m_node;
    m_node->children.push_back(child.m_node);
    return child;
}

std::string CXMLItem::GetAttribute(std::string_view name) const {
    for (auto& [key, value] : SplitAttributePairs(GetAttributeText()))
        if (NamesEqual(key, name))
            return value;
    return {};
}

std::vector<std::pair<std::string, std::string>> CXMLItem::GetAttributePairs() const {
    return SplitAttributePairs(GetAttributeText());
}

std::string CXMLItem::GetInnerXML() const {
    if (!m_node)
        return {};
    if (m_node->type == XMLNodeType::Text || m_node->type == XMLNodeType::CData)
        return m_node->name;
    if (m_node->type != XMLNodeType::Element && m_node->type != XMLNodeType::Document)
        return {};
    // Most elements hold one text: that text, as the serialising below would give it.
    if (m_node->children.size() == 1) {
        const Node& only = *m_node->children.front();
        if (only.type == XMLNodeType::Text || only.type == XMLNodeType::CData)
            return only.name;
    }
    std::string out;
    for (const auto& child : m_node->children)
        out += CXMLItem(child).Serialize(-1, true, true);
    return out;
}

CXMLItem CXMLItem::FindChild(std::string_view localName,
                             std::optional<std::string_view> namespaceURI) const {
    if (!m_node)
        return {};
    const std::string_view wanted = namespaceURI.value_or(std::string_view());
    for (const auto& child : m_node->children) {
        if (child->type != XMLNodeType::Element)
            continue;
        std::string_view local = child->name;
        const auto colon = local.find(':');
        if (colon != std::string_view::npos)
            local.remove_prefix(colon + 1);
        if (!NamesEqual(local, localName))
            continue;
        CXMLItem item(child);
        if (NamesEqual(item.GetNamespaceURI(), wanted))
            return item;
    }
    return {};
}

CXMLItem CXMLItem::FindPath(const std::vector<std::string_view>& names,
                            std::optional<std::string_view> namespaceURI) const {
    CXMLItem item = *this;
    for (const std::string_view name : names) {
        item = item.FindChild(name, namespaceURI);
        if (!item)
            break;
    }
    return item;
}

std::string CXMLItem::GetNamespaceURI() const {
    if (!m_node)
        return {};
    std::string attribute = "xmlns";
    const auto colon = m_node->name.find(':');
    if (colon != std::string::npos)
        attribute += ":" + m_node->name.substr(0, colon);
    for (CXMLItem item = *this; item; item = item.GetParent()) {
        if (item.GetType() != XMLNodeType::Element)
            continue;
        for (auto& [key, value] : item.GetAttributePairs())
            if (NamesEqual(key, attribute))
                return value;
    }
    return {};
}

namespace {

void SerializeNode(const CXMLItem& item, int indent, bool selfCloseEmpty, bool plainText,
                   std::string& out) {
    const auto lineStart = [&] {
        if (indent >= 0)
            out.append(static_cast<size_t>(indent), '\t');
    };
    const auto lineEnd = [&] {
        if (indent >= 0)
            out += "\r\n";
    };
    const auto withAttributes = [&](const char* open) {
        out += open;
        out += item.GetName();
        if (!item.GetAttributeText().empty()) {
            out += ' ';
            out += item.GetAttributeText();
        }
    };
    const int childIndent = indent >= 0 ? indent + 1 : -1;
    switch (item.GetType()) {
    case XMLNodeType::Document:
        for (size_t i = 0; i < item.GetChildCount(); ++i)
            SerializeNode(item.GetChild(i), indent, selfCloseEmpty, plainText, out);
        break;
    case XMLNodeType::Comment:
        if (plainText)
            break;
        lineStart();
        out += "<!--" + item.GetName() + "-->";
        lineEnd();
        break;
    case XMLNodeType::ProcessingInstruction:
        if (plainText)
            break;
        lineStart();
        withAttributes("<?");
        // "<??>" would not read back: a closing "?>" counts only after the first character of
        // the content. An instruction without target or rest (read from "<? ?>") keeps its blank.
        if (item.GetName().empty() && item.GetAttributeText().empty())
            out += ' ';
        out += "?>";
        lineEnd();
        break;
    case XMLNodeType::Declaration:
        if (plainText)
            break;
        lineStart();
        withAttributes("<!");
        out += ">";
        lineEnd();
        break;
    case XMLNodeType::Element: {
        lineStart();
        withAttributes("<");
        const size_t count = item.GetChildCount();
        if (count == 0) {
            out += selfCloseEmpty ? "/>" : "></" + item.GetName() + ">";
        } else if (count == 1 && item.GetChild(0).GetType() == XMLNodeType::Text) {
            out += '>';
            const std::string& text = item.GetChild(0).GetName();
            out += plainText ? text : EscapeXMLText(text);
            out += "</" + item.GetName() + ">";
        } else {
            out += '>';
            lineEnd();
            for (size_t i = 0; i < count; ++i)
                SerializeNode(item.GetChild(i), childIndent, selfCloseEmpty, plainText, out);
            lineStart();
            out += "</" + item.GetName() + ">";
        }
        lineEnd();
        break;
    }
    case XMLNodeType::CData:
        lineStart();
        out += plainText ? item.GetName() : "<![CDATA[" + item.GetName() + "]]>";
        lineEnd();
        break;
    case XMLNodeType::Text:
        lineStart();
        out += plainText ? item.GetName() : EscapeXMLText(item.GetName());
        lineEnd();
        break;
    }
}

void HashNode(const CXMLItem& item, const std::function<void(std::string_view)>& update) {
    const auto children = [&] {
        for (size_t i = 0; i < item.GetChildCount(); ++i)
            HashNode(item.GetChild(i), update);
    };
    const auto framed = [&](std::string_view open, std::string_view close) {
        update(open);
        update(item.GetName());
        for (const auto& [name, value] : item.GetAttributePairs()) {
            update("<AN|");
            update(name);
            update("|AN>");
            update("<AV|");
            update(value);
            update("|AV>");
        }
        children();
        update(close);
    };
    switch (item.GetType()) {
    case XMLNodeType::Document:
        update("<ROOT|");
        children();
        update("|ROOT>");
        break;
    case XMLNodeType::Element: {
        const CXMLItem parent = item.GetParent();
        if (parent && parent.GetType() == XMLNodeType::Document &&
            NamesEqual(item.GetName(), "signature"))
            break;
        framed("<PARENT|", "|PARENT>");
        break;
    }
    case XMLNodeType::ProcessingInstruction:
        framed("<PI|", "|PI>");
        break;
    case XMLNodeType::Declaration:
        framed("<DTD|", "|DTD>");
        break;
    case XMLNodeType::CData:
        update("<CDATA|");
        update(item.GetName());
        update("|CDATA>");
        break;
    case XMLNodeType::Text:
        if (TrimXMLSpace(item.GetName()).empty())
            break;
        update("<TEXT|");
        update(item.GetName());
        update("|TEXT>");
        break;
    case XMLNodeType::Comment:
        update(item.GetName());
        break;
    }
}

} // namespace

std::string CXMLItem::Serialize(int indent, bool selfCloseEmpty, bool plainText) const {
    std::string out;
    if (m_node)
        SerializeNode(*this, indent, selfCloseEmpty, plainText, out);
    return out;
}

void CXMLItem::UpdateHash(const std::function<void(std::string_view)>& update) const {
    if (m_node)
        HashNode(*this, update);
}

} // namespace krel
