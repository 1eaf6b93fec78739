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

namespace krel {
namespace {

bool IsItem(const CXMLItem& node) {
    return node.GetType() == XMLNodeType::Element &&
           (NamesEqual(node.GetName(), "item") || NamesEqual(node.GetName(), "securedItem"));
}

std::string TrimmedText(const CXMLItem& node) {
    return std::string(TrimXMLSpace(node.GetInnerXML()));
}

bool IsHexText(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

} // namespace

uint64_t ParseKeyDate(std::string_view text) {
    if (text.size() <= 9)
        return 0;
    const uint32_t day = ParseDecimalU32(text.substr(0, 2));
    const uint32_t month = ParseDecimalU32(text.substr(3, 2));
    const uint32_t year = ParseDecimalU32(text.substr(6, 4));
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    std::tm local{};
    local.tm_mday = static_cast<int>(day);
    local.tm_mon = static_cast<int>(month) - 1;
    local.tm_year = static_cast<int>(year) - 1900;
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    return time < 0 ? 0 : static_cast<uint64_t>(time);
}

CXMLKeyReader::CXMLKeyReader(CKeyManagerSource* plugins, CSecureStorage* storage)
    : m_plugins(plugins), m_storage(storage) {}

CXMLKeyReader::~CXMLKeyReader() = default;

std::unique_ptr<CAbstractAsymKey> CXMLKeyReader::ReadKey(const CXMLItem& node) {
    CXMLItem item = node;
    if (!item) {
        item = GetRoot().FindChild("item");
        if (!item)
            item = GetRoot().FindChild("securedItem");
    }
    if (!item || !IsItem(item))
        return nullptr;
    return NamesEqual(item.GetName(), "item") ? ReadItem(item) : ReadSecuredItem(item);
}

std::unique_ptr<CAbstractAsymKey> CXMLKeyReader::ReadItem(const CXMLItem& item) {
    // An empty plug-in name marks the system's own key, as the writer leaves it.
    std::unique_ptr<CAbstractAsymKey> key;
    const std::string pluginName = TrimmedText(item.FindChild("pluginName"));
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
    if (const CXMLItem date = item.FindChild("date")) {
        const std::string text = TrimmedText(date);
        if (text.size() > 9)
            properties.SetTime(keyattr::kCreationDate, ParseKeyDate(text));
    }
    for (size_t i = 0; i < item.GetChildCount(); ++i) {
        const CXMLItem child = item.GetChild(i);
        if (child.GetType() != XMLNodeType::Element)
            continue;
        std::string text = TrimmedText(child);
        if (NamesEqual(child.GetName(), keyattr::kService) && (text == "ICQ" || text == "AIM"))
            text = "ICQ/AIM";
        if (!properties.Set(child.GetName().c_str(), CAttributes::String, text.c_str()))
            return nullptr;
    }
    // The system's own keys keep their public key in hexadecimal in the XML.
    if (key->GetPluginName().empty()) {
        const std::string publicKey = key->GetPubKey();
        if (IsHexText(publicKey))
            properties.SetString(keyattr::kPubKey,
                                 Base64EncodePadded(DecodePrivateKeyText(publicKey)).c_str());
    }
    auto* own = dynamic_cast<CKrelKey*>(key.get());
    if (!(own != nullptr && m_completeLater ? own->CheckAndCompleteLater()
                                            : key->CheckAndComplete()))
        return nullptr;
    return key;
}

std::unique_ptr<CAbstractAsymKey> CXMLKeyReader::ReadSecuredItem(const CXMLItem& item) {
    if (m_storage == nullptr) {
        if (!m_ownStorage)
            m_ownStorage = std::make_unique<CSecureStorage>();
        m_storage = m_ownStorage.get();
    }
    if (!m_storage->IsAvailable()) {
        m_lastError = Text(kTextSecureStorageUnsupported);
        return nullptr;
    }
    std::string clear = TrimmedText(item);
    if (!m_storage->UnprotectString(clear)) {
        m_lastError = FormatText(kTextSecureStorageError, m_storage->GetLastErrorText().c_str());
        return nullptr;
    }
    // The sealed text holds one plain item (never another sealed one).
    CXMLParser inner;
    const int parsed = inner.Parse(clear, true, false);
    SecureWipeText(clear);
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
    return GetRoot().FindPath({"krel", name});
}

CXMLKeyReader::Position CXMLKeyReader::GetFirstPosition(Section section) const {
    const CXMLItem node = SectionNode(section);
    return node ? node.GetHeadChildPosition() : CXMLItem::kEndPosition;
}

std::unique_ptr<CAbstractAsymKey> CXMLKeyReader::GetNextKey(Section section, Position& position) {
    const CXMLItem node = SectionNode(section);
    while (node && position != CXMLItem::kEndPosition) {
        const CXMLItem child = node.GetNextChild(position);
        if (IsItem(child))
            return ReadKey(child);
    }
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
        if (auto key = ReadKey(child))
            keys.push_back(std::move(key));
        else
            ++failed;
    }
    if (unreadable != nullptr)
        *unreadable = failed;
    return keys;
}

} // namespace krel
