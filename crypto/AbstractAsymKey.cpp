/*
 * Implements a key's common state as two attribute sets: status holds derived facts (hash, signer
 * and encrypter sizes, password protection, secure storage), while properties holds the stored
 * fields (name, email, cipher, service, keys, id, flags, trust, usage, dates, plugin name).
 * Getters read one attribute each into a local that keeps its starting value, or the fallback
 * passed along, when the read leaves it untouched. The Matches methods filter keys by service,
 * account and cipher, treating an empty text or "*" as a wildcard. AccountNames and ServiceName
 * turn the same kinds of text into lowercase names.
 */
#include "crypto/AbstractAsymKey.h"

#include "foundation/Utilities.h"
#include "platform/AsciiCase.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace krel {
namespace {

using Type = CAttributes::e_types;

bool IsWildcard(std::string_view text) {
    return text.empty() || text == "*";
}

// The items of an account list: separated by ";" and ",", trimmed, without empty ones and "*".
std::vector<std::string_view> AccountItems(std::string_view list) {
    std::vector<std::string_view> items = SplitNameList(list);
    std::erase_if(items, IsWildcard);
    return items;
}

} // namespace

// Registers every name with its type and no value, so a fresh key carries each attribute empty
// until a plugin or stored item fills it in.
CAbstractAsymKey::CAbstractAsymKey(std::string_view pluginName) {
    using namespace keyattr;
    ReserveNames();
    using Name = std::pair<const char*, Type>;
    for (const auto& [name, type] :
         {Name{kHash, Type::String}, Name{kSignerSize, Type::ULong},
          Name{kEncrypterSize, Type::ULong}, Name{kPasswordProtected, Type::UInt},
          Name{kSecureStorage, Type::UInt}, Name{kHash512, Type::String}})
        m_status.Set(name, type, nullptr);
    for (const auto& [name, type] :
         {Name{kName, Type::String}, Name{kEmail, Type::String}, Name{kCipher, Type::String},
          Name{kService, Type::String}, Name{kPubKey, Type::String}, Name{kPrvKey, Type::String},
          Name{kId, Type::Int64}, Name{kDefault, Type::UInt}, Name{kDisabled, Type::UInt},
          Name{kTrust, Type::ULong}, Name{kUsageCount, Type::ULong},
          Name{kCreationDate, Type::Time}, Name{kExpirationDate, Type::Time}})
        m_properties.Set(name, type, nullptr);
    m_properties.SetString(kPluginName, std::string(pluginName).c_str());
}

CAbstractAsymKey::CAbstractAsymKey(const CAttributes& status, const CAttributes& properties) {
    ReserveNames(); // before the copies, so that they are not made twice
    m_status = status;
    m_properties = properties;
}

CAbstractAsymKey::~CAbstractAsymKey() = default;

void CAbstractAsymKey::ReserveNames() {
    // Room for the names every key registers, the system's own key's and those its stored item
    // adds (some eleven and nineteen).
    m_status.Reserve(12);
    m_properties.Reserve(20);
}

// Answers 1 only for flag 0 and 0 for every other flag.
int CAbstractAsymKey::ShowProperties(int flag) {
    return flag == 0 ? 1 : 0;
}

// Read-modify-write on the stored count: a key without a count becomes 1. The result is whatever
// SetULong reports.
bool CAbstractAsymKey::IncrementUsageCount() {
    return m_properties.SetULong(keyattr::kUsageCount, GetUsageCount() + 1) != 0;
}

bool CAbstractAsymKey::HasPrivateKey() const {
    return m_properties.HasText(keyattr::kPrvKey);
}

// A wildcard email (empty or "*") leaves only the name, for example "Ann"; otherwise the result is
// "Ann <ann@x>".
std::string CAbstractAsymKey::GetDisplayName() const {
    const std::string email = GetEmail();
    if (IsWildcard(email))
        return GetName();
    return GetName() + " <" + email + ">";
}

int CAbstractAsymKey::GetStorageState() const {
    return m_storageState;
}

void CAbstractAsymKey::SetStorageState(int state) {
    m_storageState = state;
}

float CAbstractAsymKey::GetUsageShare() const {
    return m_usageShare;
}

void CAbstractAsymKey::SetUsageShare(float share) {
    m_usageShare = share;
}

// An expiry of 0, including one the read leaves unset, means the key never expires. Otherwise it
// is compared with the current time in whole seconds.
bool CAbstractAsymKey::IsExpired() const {
    uint64_t expiry = 0;
    m_properties.GetTime(keyattr::kExpirationDate, expiry);
    return expiry != 0 && expiry < static_cast<uint64_t>(std::time(nullptr));
}

// Both sizes come back as text formatted with "Size". The signer part and its "/" are added only
// when the signer size is non-zero.
std::string CAbstractAsymKey::GetSizeText() const {
    std::string encrypter, signer;
    CAttributes::e_types type;
    m_status.Get(keyattr::kEncrypterSize, type, encrypter, "Size");
    uint32_t signerBits = 0;
    m_status.GetULong(keyattr::kSignerSize, signerBits);
    if (signerBits == 0)
        return encrypter;
    m_status.Get(keyattr::kSignerSize, type, signer, "Size");
    return encrypter + "/" + signer;
}

// Sixteen zero-padded lowercase hex digits, so an id of 0x1A gives "000000000000001a". The 24-byte
// buffer has room for the 16 digits and the terminator.
std::string CAbstractAsymKey::GetIdText() const {
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64, GetId());
    return text;
}

std::string CAbstractAsymKey::GetHash() const {
    std::string text;
    // "-" is passed as the fallback for a key whose hash is not set.
    m_status.GetString(keyattr::kHash, text, "-");
    return text;
}

uint32_t CAbstractAsymKey::GetSize() const {
    uint32_t size = 0;
    m_properties.GetULong("size", size);
    return size;
}

std::string CAbstractAsymKey::GetCipher() const {
    std::string text;
    m_properties.GetString(keyattr::kCipher, text);
    return text;
}

std::string CAbstractAsymKey::GetService() const {
    std::string text;
    m_properties.GetString(keyattr::kService, text);
    return text;
}

std::string CAbstractAsymKey::GetEmail() const {
    std::string text;
    m_properties.GetString(keyattr::kEmail, text);
    return text;
}

// Both the start value and the fallback are 1, so a key that does not record this attribute counts
// as protected.
bool CAbstractAsymKey::IsPasswordProtected() const {
    uint32_t value = 1;
    m_status.GetUInt(keyattr::kPasswordProtected, value, 1);
    return value != 0;
}

std::string CAbstractAsymKey::GetPubKey() const {
    std::string text;
    m_properties.GetString(keyattr::kPubKey, text);
    return text;
}

uint32_t CAbstractAsymKey::GetUsageCount() const {
    uint32_t value = 0;
    m_properties.GetULong(keyattr::kUsageCount, value);
    return value;
}

std::string CAbstractAsymKey::GetPluginName() const {
    std::string text;
    m_properties.GetString(keyattr::kPluginName, text);
    return text;
}

bool CAbstractAsymKey::IsDefault() const {
    uint32_t value = 0;
    m_properties.GetUInt(keyattr::kDefault, value);
    return value != 0;
}

bool CAbstractAsymKey::IsDisabled() const {
    uint32_t value = 0;
    m_properties.GetUInt(keyattr::kDisabled, value);
    return value != 0;
}

std::string CAbstractAsymKey::GetName() const {
    std::string text;
    m_properties.GetString(keyattr::kName, text);
    return text;
}

void CAbstractAsymKey::SetName(std::string_view name) {
    m_properties.SetString(keyattr::kName, std::string(name).c_str());
}

uint64_t CAbstractAsymKey::GetId() const {
    // kUnknownKeyId stands for a key without a stored id.
    uint64_t value = kUnknownKeyId;
    m_properties.GetInt64(keyattr::kId, value, kUnknownKeyId);
    return value;
}

uint64_t CAbstractAsymKey::GetCreationDate() const {
    uint64_t value = 0;
    m_properties.GetTime(keyattr::kCreationDate, value);
    return value;
}

uint32_t CAbstractAsymKey::GetTrust() const {
    uint32_t value = 0;
    m_properties.GetULong(keyattr::kTrust, value);
    return value;
}

// With no service or a wildcard one, a non-strict call accepts every key, while a strict call
// accepts only keys whose own service is a wildcard. With a concrete service such as "msn", a key
// with service "*" passes only when the call is not strict; otherwise NamesEqual decides.
bool CAbstractAsymKey::MatchesService(std::optional<std::string_view> service, bool strict) const {
    const std::string own = GetService();
    const bool ownWildcard = IsWildcard(own);
    if (!service || IsWildcard(*service))
        return !strict || ownWildcard || (service && own == *service);
    return (!strict && ownWildcard) || NamesEqual(own, *service);
}

// The whole email text is compared first. After that, any shared item between the key's list and
// the asked list is enough, so "a@x; b@y" matches "b@y". Wildcard items never count.
bool CAbstractAsymKey::MatchesAccount(std::optional<std::string_view> account) const {
    if (!account)
        return false;
    const std::string email = GetEmail();
    if (NamesEqual(email, *account))
        return true;
    const auto own = AccountItems(email);
    for (const std::string_view wanted : AccountItems(*account))
        for (const std::string_view item : own)
            if (NamesEqual(item, wanted))
                return true;
    return false;
}

// An empty pattern accepts every cipher. A trailing "*" makes the check a case-sensitive prefix
// test, so "RSA*" accepts "RSA-2048" and a bare "*" accepts everything.
bool CAbstractAsymKey::MatchesCipher(std::string_view pattern) const {
    if (pattern.empty())
        return true;
    const std::string cipher = GetCipher();
    if (pattern.back() == '*')
        return std::string_view(cipher).starts_with(pattern.substr(0, pattern.size() - 1));
    return NamesEqual(cipher, pattern);
}

// The lowered whole text always comes first. The distinct lowered items follow, skipping "*", so
// "A@x, b@y" gives "a@x, b@y", "a@x" and "b@y".
std::vector<std::string> AccountNames(std::string_view account) {
    std::vector<std::string> names{AsciiLowered(account)};
    // One account, as most are: its only item is the whole text.
    if (account.find_first_of(";,") == std::string_view::npos && TrimBlanks(account) == account)
        return names;
    for (const std::string_view item : SplitNameList(account)) {
        if (item == "*")
            continue;
        std::string name = AsciiLowered(item);
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

// Every wildcard form collapses to "*", so empty and "*" services give the same name.
std::string ServiceName(std::string_view service) {
    return IsWildcard(service) ? std::string("*") : AsciiLowered(service);
}

} // namespace krel
