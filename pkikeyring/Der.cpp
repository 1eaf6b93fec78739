/*
 * Parses BER or DER bytes into Elements that are views into the caller's buffer, and writes DER
 * with Tlv and Join. ReadElement decodes one header and length. For an indefinite length it walks
 * the nested elements through SkipIndefinite to find the end-of-contents octets. Depth and element
 * counts are capped so that deep nesting or long runs cannot recurse or loop without bound. The
 * returned string_views stay valid only while the input buffer lives.
 */
#include "pkikeyring/Der.h"

namespace krel::pki::der {

namespace {

// This is the nesting limit. Each top-level read starts at depth 0, and each indefinite level adds
// one.
constexpr int kMaxDepth = 24;
// Caps how many elements one content, or one indefinite run, may hold.
constexpr std::size_t kMaxElements = 4096;

// Reads one element at `at`; moves `at` past it.
bool ReadElement(std::string_view data, std::size_t& at, Element& out, int depth);

// The elements of an indefinite content up to its end-of-contents octets; `at` ends past them.
bool SkipIndefinite(std::string_view data, std::size_t& at, int depth) {
    for (std::size_t count = 0; count < kMaxElements; ++count) {
        // At least two bytes must remain for the end-of-contents octets, and running off the end
        // is malformed.
        if (at + 2 > data.size())
            return false;
        if (data[at] == 0 && data[at + 1] == 0) {
            at += 2;
            return true;
        }
        Element inner;
        if (!ReadElement(data, at, inner, depth + 1))
            return false;
    }
    return false;
}

bool ReadElement(std::string_view data, std::size_t& at, Element& out, int depth) {
    if (depth > kMaxDepth || at + 2 > data.size())
        return false;
    const std::size_t start = at;
    const auto tag = static_cast<uint8_t>(data[at++]);
    // High tag numbers are not used by the structures read here.
    if ((tag & 0x1F) == 0x1F)
        return false;
    const auto first = static_cast<uint8_t>(data[at++]);
    if (first == 0x80) {
        // Only a constructed element may have an indefinite length.
        if ((tag & 0x20) == 0)
            return false;
        const std::size_t contentStart = at;
        if (!SkipIndefinite(data, at, depth))
            return false;
        out.tag = tag;
        // The content leaves out the trailing two zero octets, while whole includes them.
        out.content = data.substr(contentStart, at - 2 - contentStart);
        out.whole = data.substr(start, at - start);
        return true;
    }
    std::size_t length = first;
    if ((first & 0x80) != 0) {
        const std::size_t count = first & 0x7F;
        // In the long form, the low bits give 1 to 4 length octets. The 0x80 case was handled
        // above, and more than four octets are refused. Example: 82 01 2C gives a length of 300.
        if (count == 0 || count > 4 || at + count > data.size())
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<uint8_t>(data[at++]);
    }
    // The check is written as a subtraction so that a huge length cannot wrap around in at plus
    // length.
    if (length > data.size() - at)
        return false;
    out.tag = tag;
    out.content = data.substr(at, length);
    at += length;
    out.whole = data.substr(start, at - start);
    return true;
}

bool StringPieces(const Element& element, std::string& out, int depth) {
    if (!element.Constructed()) {
        out.append(element.content);
        return true;
    }
    if (depth > kMaxDepth)
        return false;
    // A constructed string holds string pieces, each of which may itself be constructed, and they
    // are joined in order.
    const auto parts = ReadAll(element.content);
    if (!parts)
        return false;
    for (const Element& part : *parts)
        if (!StringPieces(part, out, depth + 1))
            return false;
    return true;
}

} // namespace

std::optional<std::vector<Element>> ReadAll(std::string_view content) {
    std::vector<Element> out;
    std::size_t at = 0;
    while (at < content.size()) {
        if (out.size() >= kMaxElements)
            return std::nullopt;
        Element element;
        if (!ReadElement(content, at, element, 0))
            return std::nullopt;
        out.push_back(element);
    }
    return out;
}

std::optional<Element> ReadOne(std::string_view bytes) {
    std::size_t at = 0;
    Element element;
    // Any bytes left after the one element make the input rejected.
    if (!ReadElement(bytes, at, element, 0) || at != bytes.size())
        return std::nullopt;
    return element;
}

std::optional<std::string> StringBytes(const Element& element) {
    std::string out;
    if (!StringPieces(element, out, 0))
        return std::nullopt;
    return out;
}

std::string Tlv(uint8_t tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string length;
        // Length octets are written big-endian with no leading zero. Example: 300 bytes give the
        // header 82 01 2C.
        for (std::size_t v = n; v != 0; v >>= 8)
            length.insert(length.begin(), static_cast<char>(v & 0xFF));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    out.append(content);
    return out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts)
        out.append(part);
    return out;
}

} // namespace krel::pki::der
