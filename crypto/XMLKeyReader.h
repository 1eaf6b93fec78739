#pragma once

#include "crypto/AbstractAsymKey.h"
#include "foundation/XMLParser.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

class CKeyManagerSource;
class CSecureStorage;

// Reads keys from parsed key XML: a registry item, or the sections of a keyring or single-key
// file. Parse or Load the document first (the parser's own operations).
class CXMLKeyReader : public CXMLParser {
public:
    enum class Section { SecretKeys, PublicKeys, SingleKeys };
    using Position = CXMLItem::Position;

    // plugins makes the keys of KeyManager plug-ins (none: such keys are not read); storage
    // unseals secured items (none: the user's secure storage). Both must outlive the reader.
    explicit CXMLKeyReader(CKeyManagerSource* plugins = nullptr, CSecureStorage* storage = nullptr);
    ~CXMLKeyReader() override;

    // The key of an "item" or "securedItem" element; without a node, of the document's first
    // "item" (else its first "securedItem"). Null when the item is not a usable key.
    [[nodiscard]] std::unique_ptr<CAbstractAsymKey> ReadKey(const CXMLItem& node = {});
    // The key of the first "item" element of a document (the keyring's stored form). An item
    // of the writer's simple form is read straight from the text, without building the
    // document (GetRoot() stays empty then); any other text is parsed. Null when the text does
    // not parse, has no such item or the item is not a usable key.
    [[nodiscard]] std::unique_ptr<CAbstractAsymKey> ReadItemText(std::string_view text);

    // Walks the items of a section ("krel" / "secretKeyRing", "publicKeyRing" or "singleKey"):
    // the first position, then each item's key in turn (null for an item that is not a key;
    // children that are not items are skipped). Sealed items are read too.
    Position GetFirstPosition(Section section) const;
    [[nodiscard]] std::unique_ptr<CAbstractAsymKey> GetNextKey(Section section, Position& position);
    // Every key of a section that reads; count of the items that did not.
    std::vector<std::unique_ptr<CAbstractAsymKey>> ReadSection(Section section,
                                                               size_t* unreadable = nullptr);

    // The message for the last sealed item that could not be read (text 370 or 372); empty
    // when none.
    const std::string& GetLastErrorText() const { return m_lastError; }

    // The system's own keys read from then on are completed when first needed
    // (CKrelKey::CheckAndCompleteLater): for the keyring's own store, which it wrote itself.
    void CompleteKeysLater() { m_completeLater = true; }

    // An item's child element: its name and its trimmed text.
    struct ItemField {
        std::string_view name;
        std::string text;
    };

private:
    CXMLItem SectionNode(Section section) const;
    std::unique_ptr<CAbstractAsymKey> ReadItem(const CXMLItem& item);
    // The key of an item's children, given the plug-in that makes it (empty: the system's own
    // kind) and the text of its first "date" child, if any.
    std::unique_ptr<CAbstractAsymKey> ReadFields(const std::string& pluginName,
                                                 const std::optional<std::string>& date,
                                                 std::vector<ItemField>& fields);
    std::unique_ptr<CAbstractAsymKey> ReadSecuredItem(const CXMLItem& item);

    CKeyManagerSource* m_plugins;
    CSecureStorage* m_storage;
    std::unique_ptr<CSecureStorage> m_ownStorage;
    std::string m_lastError;
    bool m_completeLater = false;
};

// The creation time of a "date" text "dd/mm/yyyy" as local midnight (days beyond the month's
// end roll into the next month); 0 for a text of 9 characters or less, a year before 1900, a
// month outside 1-12 or a day outside 1-31.
[[nodiscard]] uint64_t ParseKeyDate(std::string_view text);

} // namespace krel
