/*
 * Turns one key into what a row of the key list shows and how two rows sort: the Name column's
 * image index, each column's cell text, a three-way comparison per column, and the proposed export
 * file name. Each public function reads only the key's getters and status attributes, and no state
 * is kept between calls. The comparisons are built from three small helpers that return -1, 0 or
 * 1, so a tie-breaker chain returns the first non-zero result.
 */
#include "gui/keylist/KeyListCells.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "gui/keylist/KeyListColumns.h"
#include "gui/shared/KeyQueries.h"
#include "platform/AsciiCase.h"

#include <string_view>

namespace krel {

namespace {

// Compares byte by byte after ASCII lowercasing; on a common prefix the shorter text comes first.
// Example: "Abc" against "abd" gives -1 at the third byte, "ab" against "AB" gives 0, "ab" against
// "abc" gives -1.
int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast to unsigned char makes bytes above 127 sort after ASCII instead of as negative
        // chars.
        const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// -1, 0 or 1 for a before, equal to or after b, where "before" is what the predicate says of a.
int FirstWhen(bool aFirst, bool bFirst) {
    // Both true or both false is a tie, left to the next tie-breaker; FirstWhen(true, false) is
    // -1.
    if (aFirst == bFirst)
        return 0;
    return aFirst ? -1 : 1;
}

// Callers swap the arguments, as in Difference(b, a), to get a descending order.
template <typename T>
int Difference(T a, T b) {
    if (a == b)
        return 0;
    return a < b ? -1 : 1;
}

// "-" is both the fallback for a missing attribute and the replacement for a stored empty text, so
// the cell and its sort key are never empty.
std::string Hash512(const CAbstractAsymKey& key) {
    std::string text;
    key.Status().GetString(keyattr::kHash512, text, "-");
    return text.empty() ? "-" : text;
}

// The checks run from strongest to weakest: a read-only key shows as read-only even when disabled,
// and a disabled key as disabled even when stored permanently.
std::string StateText(const CAbstractAsymKey& key) {
    if (!IsKeyWritable(key))
        return Text(kTextKeyReadOnly);
    if (key.IsDisabled())
        return Text(kTextKeyDisabled);
    // A key that is not kept permanently was accepted for this run only.
    if (key.GetStorageState() != kKeyStoredPermanently)
        return Text(kTextKeyOnce);
    return Text(kTextKeyStored);
}

} // namespace

// Own keys take 2 to 4 and other keys 0 or 1; a set secure-storage attribute adds 5, so an open
// password-protected own key in secure storage gives 3 + 5 = 8.
int KeyRowImage(const CAbstractAsymKey& key) {
    int image = 0;
    if (IsOwnKey(key)) {
        if (!key.IsOpen())
            image = 2;
        else
            image = key.IsPasswordProtected() ? 3 : 4;
    } else {
        image = key.IsDisabled() || key.IsExpired() ? 1 : 0;
    }
    uint32_t secured = 0;
    // secured stays 0 when the attribute is missing, which leaves the image unchanged.
    key.Status().GetUInt(keyattr::kSecureStorage, secured);
    return secured != 0 ? image + 5 : image;
}

std::string KeyCellText(const CAbstractAsymKey& key, int column) {
    switch (column) {
    case kColumnName:
        return key.GetDisplayName();
    case kColumnService:
        // A wildcard service shows as the all-services text instead of its raw value.
        return IsWildcardText(key.GetService()) ? Text(kTextAllServices) : key.GetService();
    case kColumnUsage:
        return std::to_string(key.GetUsageCount());
    case kColumnDate:
        return FormatKeyDate(key.GetCreationDate());
    case kColumnState:
        return StateText(key);
    case kColumnCipher:
        return key.GetCipher();
    case kColumnSize:
        return key.GetSizeText();
    case kColumnTrust:
        return key.GetTrust() != 0 ? "+" : "-";
    case kColumnSha1:
        return key.GetHash();
    case kColumnKeyId:
        return KeyIdText(key);
    case kColumnSha512:
        return Hash512(key);
    // An unknown column index gives an empty cell instead of failing.
    default:
        return {};
    }
}

// Several columns sort descending by swapping the arguments to Difference.
int CompareKeys(const CAbstractAsymKey& a, const CAbstractAsymKey& b, int column) {
    switch (column) {
    case kColumnName:
        // Name order: own keys, then unexpired keys, then keys with a name, then the display name
        // ignoring ASCII case; each step decides only when the earlier ones tie.
        if (int c = FirstWhen(IsOwnKey(a), IsOwnKey(b)))
            return c;
        if (int c = FirstWhen(!a.IsExpired(), !b.IsExpired()))
            return c;
        if (int c = FirstWhen(!a.GetName().empty(), !b.GetName().empty()))
            return c;
        return CompareNoCase(a.GetDisplayName(), b.GetDisplayName());
    case kColumnService:
        return CompareNoCase(a.GetService(), b.GetService());
    case kColumnUsage: // the most used first
        return Difference(b.GetUsageCount(), a.GetUsageCount());
    case kColumnDate: // the newest first
        return Difference(b.GetCreationDate(), a.GetCreationDate());
    case kColumnState:
        return Difference(b.GetStorageState(), a.GetStorageState());
    case kColumnCipher:
        // Same cipher: the larger key first.
        if (int c = CompareNoCase(a.GetCipher(), b.GetCipher()))
            return c;
        return Difference(b.GetSize(), a.GetSize());
    case kColumnSize:
        // Size ascends; equal sizes fall back to the cipher in reverse order.
        if (a.GetSize() == b.GetSize())
            return CompareNoCase(b.GetCipher(), a.GetCipher());
        return Difference(a.GetSize(), b.GetSize());
    case kColumnTrust:
        return Difference(b.GetTrust(), a.GetTrust());
    case kColumnSha1:
        return CompareNoCase(a.GetHash(), b.GetHash());
    case kColumnSha512:
        return CompareNoCase(Hash512(a), Hash512(b));
    case kColumnKeyId: // the greatest identifier first
        return Difference(b.GetId(), a.GetId());
    // Unknown columns leave every pair equal.
    default:
        return 0;
    }
}

// The e-mail address stands in for an empty name; the extension is appended after the cleanup, so
// it is kept as it is.
std::string ExportFileName(const CAbstractAsymKey& key) {
    const std::string name = key.GetName().empty() ? key.GetEmail() : key.GetName();
    return RemoveInvalidFileNameChars(name) + Text(kTextKeyFileExtension);
}

} // namespace krel
