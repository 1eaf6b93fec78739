/*
 * Turns stored key items, plain or sealed, into key objects. Text first goes through
 * SimpleItemFields, a hand scan of the writer's plain form that avoids building a document;
 * anything else is parsed, and ReadKey picks ReadItem or ReadSecuredItem by element name. Both
 * paths end in ReadFields, which makes the key (from a plug-in's key manager or as the own class),
 * copies each field into its properties and checks it. A sealed item is unsealed through secure
 * storage, created lazily when none was given. Section reads walk the parsed document's keyring
 * elements.
 */
#include "crypto/XMLKeyReader.h"

#include "crypto/AsymmetricCipherList.h"
#include "crypto/KeyManagerSource.h"
#include "crypto/KrelKey.h"
#include "crypto/SecureStorage.h"
#include "foundation/Attributes.h"
#include "foundation/Base64.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "platform/SecureWipe.h"

#include <algorithm>
#include <ctime>
#include <optional>

namespace krel {
namespace {

// Both element names count, compared with NamesEqual.
bool IsItem(const CXMLItem& node) {
    return node.GetType() == XMLNodeType::Element &&
           (NamesEqual(node.GetName(), "item") || NamesEqual(node.GetName(), "securedItem"));
}

std::string TrimmedText(const CXMLItem& node) {
    return std::string(TrimXMLSpace(node.GetInnerXML()));
}

bool HasField(const std::vector<CXMLKeyReader::ItemField>& fields, std::string_view name) {
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& field) { return NamesEqual(field.name, name); });
}

// The plain stored item "<item><name>text</name>...</item>" as the writer writes it: every
// child an element of a bare name (letters, digits, "_", "-", "."), holding text and nothing
// else, between blanks. Each child's name and trimmed, unescaped text, in order, read without
// building the document; nothing for any other text (attributes, namespace prefixes,
// comments, CDATA, nested or empty-tag elements, an end tag spelt otherwise, other text around
// the item), which the parser reads instead. A text the parser refuses is never simple.
std::optional<std::vector<CXMLKeyReader::ItemField>> SimpleItemFields(std::string_view xml) {
    constexpr std::string_view kOpen = "<item>";
    constexpr std::string_view kClose = "</item>";
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    };
    // Oversized text or text with a NUL goes to the parser, which then decides.
    if (xml.size() > kMaxXMLSourceBytes || xml.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Blanks around the item are allowed; any other text around it fails the tag checks.
    std::string_view item = TrimXMLSpace(xml);
    if (!item.starts_with(kOpen) || !item.ends_with(kClose))
        return std::nullopt;
    const std::string_view inner =
        item.substr(kOpen.size(), item.size() - kOpen.size() - kClose.size());
    std::vector<CXMLKeyReader::ItemField> fields;
    fields.reserve(16); // the writer writes some fifteen
    size_t i = 0;
    for (;;) {
        // When only blanks remain, the fields so far are returned; an empty item yields an empty
        // list, not nothing.
        while (i < inner.size() && isSpace(inner[i]))
            ++i;
        if (i == inner.size())
            return fields;
        if (inner[i] != '<')
            return std::nullopt;
        size_t nameEnd = i + 1;
        while (nameEnd < inner.size() && isNameChar(inner[nameEnd]))
            ++nameEnd;
        const std::string_view name = inner.substr(i + 1, nameEnd - i - 1);
        // A name must start with a letter or underscore and be followed directly by '>', so
        // attributes or "/>" fall back to the parser.
        const bool nameStart =
            !name.empty() && ((name[0] >= 'a' && name[0] <= 'z') ||
                              (name[0] >= 'A' && name[0] <= 'Z') || name[0] == '_');
        if (!nameStart || nameEnd == inner.size() || inner[nameEnd] != '>')
            return std::nullopt;
        const size_t textEnd = inner.find('<', nameEnd + 1);
        // For inner "<id>7</id>": name "id", nameEnd 3, textEnd 5, closeEnd 5+2+2 = 9, which holds
        // '>'; scanning resumes at 10.
        const size_t closeEnd = textEnd + 2 + name.size();
        if (textEnd == std::string_view::npos || closeEnd >= inner.size() ||
            inner.substr(textEnd, 2) != "</" || inner.substr(textEnd + 2, name.size()) != name ||
            inner[closeEnd] != '>')
            return std::nullopt;
        const std::string_view raw = inner.substr(nameEnd + 1, textEnd - nameEnd - 1);
        // Unescaping only when '&' occurs saves a pass over the common text.
        const std::string text =
            raw.find('&') == std::string_view::npos ? std::string(raw) : UnescapeXMLText(raw);
        fields.push_back({name, std::string(TrimXMLSpace(text))});
        i = closeEnd + 1;
    }
}

bool IsHexText(std::string_view text) {
    // Empty text is not counted as hexadecimal.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

} // namespace

uint64_t ParseKeyDate(std::string_view text) {
    // Needs at least ten characters: day at 0, month at 3, year at 6; the separator characters are
    // not checked.
    if (text.size() <= 9)
        return 0;
    const uint32_t day = ParseDecimalU32(text.substr(0, 2));
    const uint32_t month = ParseDecimalU32(text.substr(3, 2));
    const uint32_t year = ParseDecimalU32(text.substr(6, 4));
    // The ranges are coarse: "31.04.2005" passes, and mktime normalises it to 1 May.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    std::tm local{};
    local.tm_mday = static_cast<int>(day);
    local.tm_mon = static_cast<int>(month) - 1;
    local.tm_year = static_cast<int>(year) - 1900;
    // Letting mktime decide daylight saving gives local midnight of that day.
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    // A failed conversion (-1) or a date before the epoch gives 0.
    return time < 0 ? 0 : static_cast<uint64_t>(time);
}

CXMLKeyReader::CXMLKeyReader(CKeyManagerSource* plugins, CSecureStorage* storage)
    : m_plugins(plugins), m_storage(storage) {}

CXMLKeyReader::~CXMLKeyReader() = default;

std::unique_ptr<CAbstractAsymKey> CXMLKeyReader::ReadKey(const CXMLItem& node) {
    CXMLItem item = node;
    // A null node means search the root: a plain item first, then a sealed one.
    if (!item) {
        item = GetRoot().FindChild("item");
        if (!item)
            item = GetRoot().FindChild("securedItem");
    }
    if (!item || !IsItem(item))
        return nullptr;
    return NamesEqual(item.GetName(), "item") ? ReadItem(item) : ReadSecuredItem(item);
}

std::unique_ptr<CAbstractAsymKey> CXMLKeyReader::ReadItemText(std::string_view text) {
    // Fast path: the writer's own plain form is read without building a document.
    if (std::optional<std::vector<ItemField>> fields = SimpleItemFields(text)) {
        // What the parsed document's FindChild would find: the names have no prefix.
        std::optional<std::string> pluginName;
        std::optional<std::string> date;
        for (const ItemField& field : *fields) {
            // The first occurrence is kept, as FindChild would return.
            if (NamesEqual(field.name, "pluginName") && !pluginName)
                pluginName = field.text;
            if (NamesEqual(field.name, "date") && !date)
                date = field.text;
        }
        // A missing plug-in name becomes empty, which marks the system's own key.
        return ReadFields(pluginName.value_or(""), date, *fields);
    }
    if (Parse(text, true, false) != kXMLOk)
        return nullptr;
    // Only a plain item at the root is read here; a sealed root item gives null, and callers read
    // it through ReadStoredItem.
    const CXMLItem item = GetRoot().FindChild("item");
    return item ? ReadKey(item) : nullptr;
}

std::unique_ptr<CAbstractAsymKey> CXMLKeyReader::ReadItem(const CXMLItem& item) {
    std::vector<ItemField> fields;
    // Only element children become fields; text and comment nodes are skipped.
    for (size_t i = 0; i < item.GetChildCount(); ++i) {
        const CXMLItem child = item.GetChild(i);
        if (child.GetType() == XMLNodeType::Element)
            fields.push_back({child.GetName(), TrimmedText(child)});
    }
    std::optional<std::string> date;
    if (const CXMLItem node = item.FindChild("date"))
        date = TrimmedText(node);
    return ReadFields(TrimmedText(item.FindChild("pluginName")), date, fields);
}

std::unique_ptr<CAbstractAsymKey> CXMLKeyReader::ReadFields(const std::string& pluginName,
                                                            const std::optional<std::string>& date,
                                                            std::vector<ItemField>& fields) {
    // An empty plug-in name marks the system's own key, as the writer leaves it.
    std::unique_ptr<CAbstractAsymKey> key;
    // A plug-in's item needs key managers; without them it reads as null, which is how plain reads
    // skip it.
    if (!pluginName.empty()) {
        if (m_plugins == nullptr)
            return nullptr;
        key = m_plugins->CreateEmptyKey(pluginName);
        if (!key)
            return nullptr;
    } else {
        key = std::make_unique<CKrelKey>();
    }
    CAttributes& properties = key->Properties();
    // "date" stands for the creation time only in items without "creationdate", which the
    // loop below would write over it; working out its local midnight asks the C library for
    // the time zone under a process-wide lock, so it is not done for nothing.
    if (date && date->size() > 9 && !HasField(fields, keyattr::kCreationDate))
        properties.SetTime(keyattr::kCreationDate, ParseKeyDate(*date));
    for (ItemField& field : fields) {
        // The two old service names are merged into the combined one.
        if (NamesEqual(field.name, keyattr::kService) &&
            (field.text == "ICQ" || field.text == "AIM"))
            field.text = "ICQ/AIM";
        // A text ends at a NUL, as the attributes' C-string texts always did.
        std::string text = std::move(field.text);
        // find gives npos when there is no NUL, so the min keeps the whole text; "ab\0c" becomes
        // "ab".
        text.resize(std::min(text.size(), text.find('\0')));
        // A refused field fails the whole key, not only that field.
        if (!properties.SetText(field.name, CAttributes::String, std::move(text)))
            return nullptr;
    }
    // The system's own keys keep their public key in hexadecimal in the XML.
    if (key->GetPluginName().empty()) {
        const std::string publicKey = key->GetPubKey();
        // A hexadecimal public key is decoded and re-stored as padded Base64; a non-hex text stays
        // as read.
        if (IsHexText(publicKey))
            properties.SetText(keyattr::kPubKey, CAttributes::String,
                               Base64EncodePadded(DecodePrivateKeyText(publicKey)));
    }
    auto* own = dynamic_cast<CKrelKey*>(key.get());
    // Deferred completion applies only to own keys when CompleteKeysLater was called; plug-in keys
    // are always completed now.
    if (!(own != nullptr && m_completeLater ? own->CheckAndCompleteLater()
                                            : key->CheckAndComplete()))
        return nullptr;
    return key;
}

std::unique_ptr<CAbstractAsymKey> CXMLKeyReader::ReadSecuredItem(const CXMLItem& item) {
    // Storage is made once and reused for later sealed items of this reader.
    if (m_storage == nullptr) {
        if (!m_ownStorage)
            m_ownStorage = std::make_unique<CSecureStorage>();
        m_storage = m_ownStorage.get();
    }
    // Failures here set m_lastError, which ReadStoredItem copies into its error.
    if (!m_storage->IsAvailable()) {
        m_lastError = Text(kTextSecureStorageUnsupported);
        return nullptr;
    }
    std::string clear = TrimmedText(item);
    // The sealed text is replaced in place by its plain form, which is then parsed.
    if (!m_storage->UnprotectString(clear)) {
        m_lastError = FormatText(kTextSecureStorageError, m_storage->GetLastErrorText().c_str());
        return nullptr;
    }
    // The sealed text holds one plain item (never another sealed one).
    CXMLParser inner;
    const int parsed = inner.Parse(clear, true, false);
    // Wiped whether or not the parse succeeded, before any return.
    SecureWipeText(clear);
    // Only a plain "item" is accepted inside, so a sealed item nested in another reads as null.
    const CXMLItem sealedItem = parsed == kXMLOk ? inner.GetRoot().FindChild("item") : CXMLItem();
    if (!sealedItem)
        return nullptr;
    std::unique_ptr<CAbstractAsymKey> key = ReadItem(sealedItem);
    if (key)
        key->Status().SetUInt(keyattr::kSecureStorage, 1);
    return key;
}

CXMLItem CXMLKeyReader::SectionNode(Section section) const {
    const char* name = section == Section::SecretKeys   ? "secretKeyRing"
                       : section == Section::PublicKeys ? "publicKeyRing"
                                                        : "singleKey";
    // Sections sit directly under the "krel" root element.
    return GetRoot().FindPath({"krel", name});
}

CXMLKeyReader::Position CXMLKeyReader::GetFirstPosition(Section section) const {
    const CXMLItem node = SectionNode(section);
    // A missing section gives the end position, so GetNextKey stops at once.
    return node ? node.GetHeadChildPosition() : CXMLItem::kEndPosition;
}

std::unique_ptr<CAbstractAsymKey> CXMLKeyReader::GetNextKey(Section section, Position& position) {
    const CXMLItem node = SectionNode(section);
    // Non-item children are skipped. An unreadable item returns null with the position not at the
    // end, so callers tell it apart from the end of the section.
    while (node && position != CXMLItem::kEndPosition) {
        const CXMLItem child = node.GetNextChild(position);
        if (IsItem(child))
            return ReadKey(child);
    }
    // Reaching the end sets the position to the end marker, even when the section is missing.
    position = CXMLItem::kEndPosition;
    return nullptr;
}

std::vector<std::unique_ptr<CAbstractAsymKey>> CXMLKeyReader::ReadSection(Section section,
                                                                          size_t* unreadable) {
    std::vector<std::unique_ptr<CAbstractAsymKey>> keys;
    size_t failed = 0;
    const CXMLItem node = SectionNode(section);
    for (size_t i = 0; i < node.GetChildCount(); ++i) {
        const CXMLItem child = node.GetChild(i);
        if (!IsItem(child))
            continue;
        // Unreadable items are counted and left out, so the rest of the section still loads.
        if (auto key = ReadKey(child))
            keys.push_back(std::move(key));
        else
            ++failed;
    }
    // The count is optional; a null pointer skips it.
    if (unreadable != nullptr)
        *unreadable = failed;
    return keys;
}

} // namespace krel
