/*
 * Builds the XML text of keys. The constructor lays out the document skeleton for the chosen type
 * and keeps the section elements that AddKey appends to. AddKey turns each key's properties into
 * an "item" in a fixed order, optionally seals it with a secure storage, and records whether any
 * private key was added. GetText and SaveToFile then serialize the document, with the layout and
 * the file mode following from the type and from that record.
 */
#include "crypto/XMLKeyWriter.h"

#include "crypto/AbstractAsymKey.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/KrelKey.h"
#include "crypto/SecureStorage.h"
#include "foundation/ProgramVersion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <string_view>
#include <tuple>
#include <vector>

namespace krel {
namespace {

// The order in which an item lists the properties: the known ones first, in this order, then
// any other in alphabetical order. The map itself has no order, and a fixed one makes the same
// key give the same text every time.
constexpr std::array<std::string_view, 18> kPropertyOrder = {
    "name",       "email",        "cipher",         "size",
    "service",    "id",           "pubkey",         "prvkey",
    "trust",      "count",        "default",        "disabled",
    "usagecount", "creationdate", "expirationdate", "signercreationdate",
    "pgpflags",   "pluginname",
};

// Position in kPropertyOrder, or 18 (its size) for a name not listed, so every unlisted name ranks
// after the listed ones: "email" gives 1, "color" gives 18.
size_t Rank(std::string_view name) {
    const auto at = std::find(kPropertyOrder.begin(), kPropertyOrder.end(), name);
    return static_cast<size_t>(at - kPropertyOrder.begin());
}

// Empty text when the time cannot be converted to local time.
std::string LocalDate(uint64_t time) {
    const auto seconds = static_cast<std::time_t>(time);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return {};
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%d/%m/%Y", &local);
    return std::string(text, n);
}

} // namespace

// An Item writer gets no skeleton, so its items go straight under the document root.
CXMLKeyWriter::CXMLKeyWriter(Type type, CSecureStorage* storage)
    : m_type(type), m_storage(storage) {
    if (type == Type::Item)
        return;
    CXMLItem& document = GetDocument();
    document.AddChild(
        CXMLItem(XMLNodeType::ProcessingInstruction, "xml", "version=\"1.0\" encoding=\"UTF-8\""));
    document.AddChild(CXMLItem(XMLNodeType::Comment, type == Type::Keyring
                                                         ? " Krel keyring file "
                                                         : " Krel single key file "));
    CXMLItem krel = document.AddChild(CXMLItem(
        XMLNodeType::Element, "krel", std::string("version=\"") + kLongVersionText + "\""));
    if (type == Type::Keyring) {
        m_secretKeys = krel.AddChild(CXMLItem(XMLNodeType::Element, "secretKeyRing"));
        m_publicKeys = krel.AddChild(CXMLItem(XMLNodeType::Element, "publicKeyRing"));
    } else {
        m_singleKeys = krel.AddChild(CXMLItem(XMLNodeType::Element, "singleKey"));
    }
}

CXMLKeyWriter::~CXMLKeyWriter() = default;

CXMLKeyWriter::AddResult CXMLKeyWriter::AddKey(const CAbstractAsymKey& key, bool secure) {
    // Item writers append to the root. Keyring writers choose the section by the key's private
    // part, so secret keys never land in "publicKeyRing".
    CXMLItem target = GetDocument();
    if (m_type == Type::Keyring)
        target = key.HasPrivateKey() ? m_secretKeys : m_publicKeys;
    else if (m_type == Type::SingleKey)
        target = m_singleKeys;
    // This flag stays set once any added key has a private part, and SaveToFile then uses mode
    // 0600.
    m_holdsPrivateKey = m_holdsPrivateKey || key.HasPrivateKey();

    std::vector<std::pair<std::string, std::string>> properties;
    key.Properties().ForEach(
        [&](const std::string& name, CAttributes::e_types, const std::string& value) {
            // The stored "date" property is dropped because the "date" child is written below from
            // GetCreationDate, so an item has at most one.
            if (name != "date")
                properties.emplace_back(name, value);
        });
    // Sorting by (rank, name) orders "zeta", "id", "alpha", "name" as name, id, alpha, zeta.
    std::sort(properties.begin(), properties.end(), [](const auto& a, const auto& b) {
        return std::make_tuple(Rank(a.first), a.first) < std::make_tuple(Rank(b.first), b.first);
    });
    const bool ownKey = key.GetPluginName().empty();
    CXMLItem item(XMLNodeType::Element, "item");
    for (auto& [name, value] : properties) {
        // The system's own keys keep their public key in hexadecimal.
        if (ownKey && name == "pubkey")
            value = EncodePrivateKeyText(PublicKeyMaterial(value));
        item.AddChild(CXMLItem::MakeTextElement(name, value));
    }
    if (const uint64_t created = key.GetCreationDate(); created != 0)
        item.AddChild(CXMLItem::MakeTextElement("date", LocalDate(created)));

    // Without a given storage, one is made on the first sealed key and reused for later ones.
    if (secure) {
        if (m_storage == nullptr) {
            if (!m_ownStorage)
                m_ownStorage = std::make_unique<CSecureStorage>();
            m_storage = m_ownStorage.get();
        }
        if (m_storage->IsAvailable()) {
            // The whole item is sealed as compact text, and a "securedItem" holding that sealed
            // text takes the item's place.
            std::string sealed = item.Serialize(-1, true, false);
            if (m_storage->ProtectString(sealed)) {
                target.AddChild(CXMLItem::MakeTextElement("securedItem", sealed));
                return AddResult::Secured;
            }
            // When sealing fails, the item is still written in plain form. When the storage is
            // unavailable, it is written plain with no error text set.
            m_lastError =
                FormatText(kTextSecureStorageError, m_storage->GetLastErrorText().c_str());
            target.AddChild(item);
            return AddResult::SealFailed;
        }
    }
    target.AddChild(item);
    return AddResult::Plain;
}

std::string CXMLKeyWriter::GetText() const {
    // A depth of -1 gives the compact form of bare items; 0 indents the file forms.
    return GetDocument().Serialize(m_type == Type::Item ? -1 : 0, true, false);
}

bool CXMLKeyWriter::SaveToFile(const std::string& path) const {
    // Files that hold only public keys get mode 0644.
    return CXMLWriter::SaveToFile(path, m_holdsPrivateKey ? 0600 : 0644);
}

} // namespace krel
