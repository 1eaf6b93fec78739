/*
 * Loads a language pack from XML into three maps (string ids, (menu, item) pairs and (dialog,
 * control) pairs) and swaps them in under a write lock, while every lookup takes the shared lock.
 * LoadString and LoadFormatString try the pack and then the built-in text, except while a plug-in
 * module is current on the thread, when only that module's registered table is asked. A pack text
 * is used as a format only when Conversions finds the same argument-taking conversions as in the
 * built-in text, with no larger width or precision. One instance is published through an atomic
 * pointer that the caller keeps alive.
 */
#include "foundation/I18N.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "foundation/XMLParser.h"

#include <atomic>
#include <cctype>
#include <limits>
#include <mutex>
#include <utility>

namespace krel {

namespace {

// Only the pointer is atomic; the object itself is owned by whoever calls SetLanguagePack.
std::atomic<CI18N*> g_pack{nullptr};
std::mutex g_moduleLock;
// Built on first use; every access goes through g_moduleLock.
std::map<ResourceModule, ModuleTextLookup>& ModuleTexts() {
    static std::map<ResourceModule, ModuleTextLookup> tables;
    return tables;
}

// The current plug-in module's text of the id; false when it has none.
bool LoadModuleText(unsigned id, std::string& out) {
    // The lookup is copied under the lock and called after it is released, so a lookup that itself
    // registers or unregisters a table cannot deadlock on g_moduleLock.
    ModuleTextLookup lookup;
    {
        std::lock_guard lock(g_moduleLock);
        const auto it = ModuleTexts().find(CurrentResourceModule());
        if (it != ModuleTexts().end())
            lookup = it->second;
    }
    // A module without a registered table gives nullopt: out becomes empty and false is returned.
    std::optional<std::string> text = lookup ? lookup(id) : std::nullopt;
    out = text ? std::move(*text) : std::string();
    return text.has_value();
}

// First id given to dialog children that have none.
constexpr uint32_t kFirstSyntheticId = 513;

bool IsChildWithoutId(int id) {
    return id == -1 || id == 0xFFFF;
}

// The child elements of an element whose name is the given one (without regard to case).
std::vector<CXMLItem> Children(const CXMLItem& parent, std::string_view name) {
    std::vector<CXMLItem> out;
    for (std::size_t i = 0; i < parent.GetChildCount(); ++i) {
        CXMLItem child = parent.GetChild(i);
        if (child.GetType() == XMLNodeType::Element && NamesEqual(child.GetName(), name))
            out.push_back(std::move(child));
    }
    return out;
}

CXMLItem FirstChild(const CXMLItem& parent, std::string_view name) {
    for (std::size_t i = 0; i < parent.GetChildCount(); ++i) {
        CXMLItem child = parent.GetChild(i);
        if (child.GetType() == XMLNodeType::Element && NamesEqual(child.GetName(), name))
            return child;
    }
    return {};
}

// The keys of a map, in order.
template <typename Map>
std::vector<typename Map::key_type> KeysOf(const Map& map) {
    std::vector<typename Map::key_type> keys;
    keys.reserve(map.size());
    for (const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}

uint32_t ElementId(const CXMLItem& element) {
    return ParseResourceId(element.GetAttribute("id"));
}

} // namespace

// Only a prefix of "0x" or "0X" followed by at least one more character selects hexadecimal; "0x"
// alone stays decimal and fails on 'x'. At most ten digits are read, so the 64-bit value cannot
// overflow. Examples: "0x80" gives 128, "12a" gives 0, and "4294967296" gives 0 because it exceeds
// 32 bits.
uint32_t ParseResourceId(std::string_view text) {
    std::string_view t = TrimXMLSpace(text);
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    if (t.empty() || t.size() > 10)
        return 0;
    uint64_t value = 0;
    for (const char c : t) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return 0;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

namespace {

// One argument-taking conversion of a format text.
struct Conversion {
    std::string token;  // argument position, '*'s, length modifier and conversion character
    int width = 0;      // written width; 0 when none is written
    int precision = -1; // written precision; -1 when none is written ("." alone is 0)
};

// Decimal digits at i, advancing past them; saturates instead of overflowing.
int ReadNumber(std::string_view text, std::size_t& i) {
    int value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        const int digit = text[i++] - '0';
        // value * 10 + digit stays within int exactly when value <= (max - digit) / 10; otherwise
        // the result sticks at INT_MAX.
        value = value > (std::numeric_limits<int>::max() - digit) / 10
                    ? std::numeric_limits<int>::max()
                    : value * 10 + digit;
    }
    return value;
}

std::vector<Conversion> Conversions(std::string_view format) {
    std::vector<Conversion> out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        // For "%%", i rests on the second '%' and the loop's ++i steps past it.
        if (i < format.size() && format[i] == '%')
            continue;
        Conversion c;
        // An argument position ("%1$s") picks arguments out of order: its own token.
        std::size_t digitsEnd = i;
        while (digitsEnd < format.size() &&
               std::isdigit(static_cast<unsigned char>(format[digitsEnd])))
            ++digitsEnd;
        // Digits not followed by '$' are left in place and read again below as the width.
        if (digitsEnd > i && digitsEnd < format.size() && format[digitsEnd] == '$') {
            c.token += std::string(format.substr(i, digitsEnd - i + 1));
            i = digitsEnd + 1;
        }
        // Flags are skipped and never enter the token.
        while (i < format.size() &&
               std::string_view("-+ #0'").find(format[i]) != std::string_view::npos)
            ++i;
        // Width, then precision: '*' takes an argument, written digits take none.
        if (i < format.size() && format[i] == '*') {
            c.token += '*';
            ++i;
        }
        // Example: "%2$5.3ls" gives the token "2$ls", width 5 and precision 3; "%*d" gives "*d"
        // and width 0.
        c.width = ReadNumber(format, i);
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (i < format.size() && format[i] == '*') {
                c.token += '*';
                ++i;
            }
            c.precision = ReadNumber(format, i);
        }
        while (i < format.size() &&
               std::string_view("hlLqjzZt").find(format[i]) != std::string_view::npos)
            c.token += format[i++];
        // The conversion character (a text that ends here, or any other character, is kept as
        // it is: both texts must then end or go on the same way).
        c.token += i < format.size() ? format[i] : '\0';
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace

// Each token is followed by '|', so "%d of %5s" gives "d|s|".
std::string ConversionSequence(std::string_view format) {
    std::string sequence;
    for (const Conversion& c : Conversions(format)) {
        sequence += c.token;
        sequence += '|';
    }
    return sequence;
}

// Example: pack "%10s" against the built-in "%5s" fails on width; "%-5s" against "%5s" fits, since
// flags are ignored.
bool FormatFitsBuiltin(std::string_view packText, std::string_view builtin) {
    const std::vector<Conversion> pack = Conversions(packText);
    const std::vector<Conversion> own = Conversions(builtin);
    if (pack.size() != own.size())
        return false;
    for (std::size_t i = 0; i < pack.size(); ++i) {
        const Conversion& p = pack[i];
        const Conversion& b = own[i];
        if (p.token != b.token || p.width > b.width)
            return false;
        // Precision must be written in both or in neither: "%.3s" against "%s" fails, and so does
        // "%s" against "%.3s".
        if (p.precision >= 0 ? b.precision < 0 || p.precision > b.precision : b.precision >= 0)
            return false;
    }
    return true;
}

// ---- plug-in modules ----

void RegisterModuleTexts(ResourceModule module, ModuleTextLookup lookup) {
    std::lock_guard lock(g_moduleLock);
    // Registering again for the same module replaces the earlier table.
    ModuleTexts()[module] = std::move(lookup);
}

void UnregisterModuleTexts(ResourceModule module) {
    std::lock_guard lock(g_moduleLock);
    ModuleTexts().erase(module);
}

// ---- the pack ----

CI18N::CI18N(LanguagePackVerifier verifier, LanguagePackWarning warning)
    : m_verifier(std::move(verifier)), m_warning(std::move(warning)) {}

CI18N::~CI18N() = default;

// The previous maps are moved into old and destroyed only after the lock is released, so readers
// are not blocked while a large pack is freed. Without maps, certified is forced false.
bool CI18N::Install(std::optional<Maps> maps, bool certified) {
    Maps old;
    {
        std::unique_lock lock(m_lock);
        old = std::exchange(m_maps, maps ? std::move(*maps) : Maps{});
        m_certified = maps.has_value() && certified;
    }
    return maps.has_value();
}

bool CI18N::LoadLanguagePack(const std::string& path) {
    // A failed load still installs an empty pack, so the previous pack is dropped as well.
    if (path.empty())
        return Install(std::nullopt, false);
    CXMLReader reader;
    if (reader.Load(path) != kXMLOk)
        return Install(std::nullopt, false);
    return LoadDocument(reader.GetRoot());
}

bool CI18N::LoadLanguagePackText(std::string_view text) {
    CXMLReader reader;
    // The size is checked before parsing, so an oversized text is never handed to the parser.
    if (text.empty() || text.size() > kMaxXMLSourceBytes ||
        reader.Parse(text, true, false) != kXMLOk)
        return Install(std::nullopt, false);
    return LoadDocument(reader.GetRoot());
}

bool CI18N::LoadDocument(const CXMLItem& document) {
    const CXMLItem krel = FirstChild(document, "krel");
    if (!krel)
        return Install(std::nullopt, false);
    Maps maps;
    // insert_or_assign lets a later element with the same id win, also across repeated sections.
    for (const CXMLItem& section : Children(krel, "StringResources"))
        for (const CXMLItem& entry : Children(section, "string"))
            if (const uint32_t id = ElementId(entry))
                maps.strings.insert_or_assign(id, entry.GetInnerXML());
    // A menu with an unreadable or zero id skips all of its entries.
    for (const CXMLItem& section : Children(krel, "MenuResources"))
        for (const CXMLItem& menu : Children(section, "menu"))
            if (const uint32_t menuId = ElementId(menu))
                for (const CXMLItem& entry : Children(menu, "string"))
                    if (const uint32_t id = ElementId(entry))
                        maps.menus.insert_or_assign({menuId, id}, entry.GetInnerXML());
    for (const CXMLItem& section : Children(krel, "DialogResources"))
        for (const CXMLItem& dialog : Children(section, "dialog")) {
            const uint32_t dialogId = ElementId(dialog);
            if (dialogId == 0)
                continue;
            // The caption is stored as control 0; string elements can never take key 0, because an
            // id of 0 skips its element.
            if (const CXMLItem caption = FirstChild(dialog, "caption"))
                maps.dialogs.insert_or_assign({dialogId, 0u}, caption.GetInnerXML());
            for (const CXMLItem& entry : Children(dialog, "string"))
                if (const uint32_t id = ElementId(entry))
                    maps.dialogs.insert_or_assign({dialogId, id}, entry.GetInnerXML());
        }
    // The signature is an element beside "krel" at the top of the document; the digest that
    // it signs leaves it out.
    const CXMLItem signature = FirstChild(document, "signature");
    // Without a signature element or without a verifier, the pack is uncertified. The verifier
    // gets the whole document.
    const bool certified =
        signature && m_verifier && m_verifier(document, TrimXMLSpace(signature.GetInnerXML()));
    // The pack is installed whether or not it is certified, and the warning is shown after Install
    // returns, outside the lock; the result is true in both cases.
    Install(std::move(maps), certified);
    if (!certified && m_warning)
        m_warning(kUncertifiedPackWarning, Text(kTextAppTitle));
    return true;
}

bool CI18N::PackCertified() const {
    std::shared_lock lock(m_lock);
    return m_certified;
}

bool CI18N::LoadString(std::string& out, unsigned id) const {
    // While a plug-in module is current, neither the pack nor the built-in texts are consulted.
    if (!IsProgramModuleCurrent())
        return LoadModuleText(id, out);
    {
        std::shared_lock lock(m_lock);
        if (const auto it = m_maps.strings.find(id); it != m_maps.strings.end()) {
            out = it->second;
            return true;
        }
    }
    const char* text = BuiltinText(id);
    out = text != nullptr ? text : "";
    return text != nullptr;
}

bool CI18N::LoadFormatString(std::string& out, unsigned id) const {
    if (!IsProgramModuleCurrent())
        return LoadModuleText(id, out);
    // With no built-in text, the pack text is compared against "", so it is used only when it has
    // no conversions.
    const char* builtin = BuiltinText(id);
    {
        std::shared_lock lock(m_lock);
        if (const auto it = m_maps.strings.find(id);
            it != m_maps.strings.end() &&
            FormatFitsBuiltin(it->second, builtin != nullptr ? builtin : "")) {
            out = it->second;
            return true;
        }
    }
    out = builtin != nullptr ? builtin : "";
    return builtin != nullptr;
}

bool CI18N::GetDialogText(std::string& out, unsigned dialogId, unsigned controlId) const {
    // Plug-in modules have no dialog texts here; out stays untouched.
    if (!IsProgramModuleCurrent())
        return false;
    std::shared_lock lock(m_lock);
    const auto it = m_maps.dialogs.find({dialogId, controlId});
    if (it == m_maps.dialogs.end())
        return false;
    out = it->second;
    return true;
}

bool CI18N::GetMenuText(std::string& out, unsigned menuId, unsigned itemId) const {
    if (!IsProgramModuleCurrent())
        return false;
    std::shared_lock lock(m_lock);
    const auto it = m_maps.menus.find({menuId, itemId});
    if (it == m_maps.menus.end())
        return false;
    out = it->second;
    return true;
}

void CI18N::TranslateDialog(CTranslatableDialog& dialog, unsigned dialogId) const {
    // The counter moves on for every child without an id, whether or not it has text, so a
    // synthetic id depends only on the child's position among such children.
    uint32_t synthetic = kFirstSyntheticId;
    const int count = dialog.ChildCount();
    for (int i = 0; i < count; ++i) {
        const int childId = dialog.ChildId(i);
        const uint32_t id =
            IsChildWithoutId(childId) ? synthetic++ : static_cast<uint32_t>(childId);
        std::string text;
        if (!GetDialogText(text, dialogId, id))
            continue;
        if (NamesEqual(dialog.ChildClass(i), "ComboBox")) {
            std::vector<std::string> items;
            std::size_t start = 0;
            // Looping while start <= size handles the last piece, and min maps npos to the end;
            // "Red;;Blue;" gives "Red" and "Blue".
            while (start <= text.size()) {
                const std::size_t end = std::min(text.find(';', start), text.size());
                if (end > start)
                    items.push_back(text.substr(start, end - start));
                start = end + 1;
            }
            dialog.SetComboItems(i, items);
        } else {
            dialog.SetChildText(i, text);
        }
    }
}

std::size_t CI18N::StringCount() const {
    std::shared_lock lock(m_lock);
    return m_maps.strings.size();
}

std::size_t CI18N::MenuTextCount() const {
    std::shared_lock lock(m_lock);
    return m_maps.menus.size();
}

std::size_t CI18N::DialogTextCount() const {
    std::shared_lock lock(m_lock);
    return m_maps.dialogs.size();
}

std::vector<uint32_t> CI18N::StringIds() const {
    std::shared_lock lock(m_lock);
    // std::map keys come out in ascending order, pairs ordered by their first id and then by their
    // second.
    return KeysOf(m_maps.strings);
}

std::vector<std::pair<uint32_t, uint32_t>> CI18N::MenuTextIds() const {
    std::shared_lock lock(m_lock);
    return KeysOf(m_maps.menus);
}

std::vector<std::pair<uint32_t, uint32_t>> CI18N::DialogTextIds() const {
    std::shared_lock lock(m_lock);
    return KeysOf(m_maps.dialogs);
}

void SetLanguagePack(CI18N* pack) {
    // No ownership passes; a previous pointer is simply overwritten.
    g_pack.store(pack);
}

CI18N* GetLanguagePack() {
    return g_pack.load();
}

} // namespace krel
