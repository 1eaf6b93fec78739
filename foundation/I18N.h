#pragma once

// Language packs. Every text the program shows is addressed by a numeric id: string ids, and
// for menus and dialogs the pair of the menu or dialog id and the item or control id. CI18N
// holds an optional language pack (an XML file) whose texts replace the built-in ones; where
// the pack has no text, the built-in text is used. One instance serves the whole run
// (SetLanguagePack); Text, LoadText and FormatText (Texts.h) read through it.
//
// Pack file:
//   <signature>Base64 RSA signature</signature>
//   <krel>
//     <StringResources><string id="333">text</string>...</StringResources>
//     <MenuResources><menu id="0x80"><string id="32771">text</string>...</menu></MenuResources>
//     <DialogResources><dialog id="569"><caption>text</caption>
//                      <string id="1001">text</string>...</dialog></DialogResources>
//   </krel>
// Element names compare without regard to case; ids are decimal or "0x" hexadecimal; an id of 0
// or one that cannot be read skips its element. The signature covers the document's canonical
// digest (CXMLItem::UpdateHash); an unsigned or wrongly signed pack is loaded after a warning.
//
// A pack text is used as a printf format only when its conversions are those of the built-in
// text and it asks for no wider field or longer precision (FormatString, FormatText), so a pack
// can never make a caller read arguments it did not pass, nor make a text of a gigabyte.

#include "foundation/ResourceSwitch.h"
#include "foundation/XMLItem.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// True when the Base64 signature (empty when the pack has none) is valid for the document.
using LanguagePackVerifier =
    std::function<bool(const CXMLItem& document, std::string_view base64Signature)>;
// Shows the warning about an uncertified pack (text, caption).
using LanguagePackWarning =
    std::function<void(const std::string& text, const std::string& caption)>;

// The warning shown for a pack whose signature is missing or does not verify.
inline constexpr const char* kUncertifiedPackWarning =
    "Warning! The language pack you are using was not certified by Velmar.\r\n"
    "Its content may be invalid or altered.";

// An id attribute: trimmed and lower-cased, "0x" and hexadecimal digits, or decimal digits, of
// at most 32 bits. 0 when it cannot be read.
uint32_t ParseResourceId(std::string_view text);

// The printf conversions of a format text, one token per argument-taking conversion (length
// modifier, conversion character and '*' for each argument a width or precision takes; flags
// and written widths do not count). "%%" is no conversion. Two texts take the same arguments
// when their sequences are equal.
std::string ConversionSequence(std::string_view format);
// True when a pack text may stand for the built-in text as a format: the same conversion
// sequence, and no conversion asks for more than the built-in one does: a written width no
// larger than the built-in's (none counts as 0), a precision only where the built-in has one,
// and no larger.
bool FormatFitsBuiltin(std::string_view packText, std::string_view builtin);

// A plug-in's own string table, by the module handle that CResourceSwitch makes current
// (ResourceSwitch.h). While a plug-in's module is current on a thread, the texts that thread
// loads come from that table, never from the language pack. The plug-in loader registers the
// table while the plug-in is loaded.
using ModuleTextLookup = std::function<std::optional<std::string>(unsigned id)>;
void RegisterModuleTexts(ResourceModule module, ModuleTextLookup lookup);
void UnregisterModuleTexts(ResourceModule module);

// A dialog as TranslateDialog sees it: its child controls in the system's order.
class CTranslatableDialog {
public:
    virtual ~CTranslatableDialog() = default;
    virtual int ChildCount() const = 0;
    // The child's id; -1 or 0xFFFF for a child without one.
    virtual int ChildId(int index) const = 0;
    // The child's class name ("ComboBox" for a combo box).
    virtual std::string ChildClass(int index) const = 0;
    virtual void SetChildText(int index, const std::string& text) = 0;
    // Empties the combo box and fills it with the items.
    virtual void SetComboItems(int index, const std::vector<std::string>& items) = 0;
};

class CI18N {
public:
    // Without a verifier every pack counts as uncertified; without a warning the warning is
    // only recorded (PackCertified).
    explicit CI18N(LanguagePackVerifier verifier = {}, LanguagePackWarning warning = {});
    virtual ~CI18N();
    CI18N(const CI18N&) = delete;
    CI18N& operator=(const CI18N&) = delete;

    // Replaces the pack: every text of the previous pack is dropped first. False (and the
    // built-in texts only) for an empty path, a file that cannot be read or parsed, or one
    // without a "krel" element. A pack whose signature is missing or does not verify is loaded
    // after the warning.
    [[nodiscard]] bool LoadLanguagePack(const std::string& path);
    // The same from the text of a pack.
    [[nodiscard]] bool LoadLanguagePackText(std::string_view text);
    // True when a pack is loaded and its signature verified.
    bool PackCertified() const;

    // The text of a string id: while a plug-in's module is current, the plug-in's own (its
    // registered table); else the pack's, else the built-in one. False (out empty) when there
    // is none.
    bool LoadString(std::string& out, unsigned id) const;
    // The pack's text of a dialog control (control 0: the caption) or menu item, when the
    // program's own texts are current. False and out unchanged otherwise.
    bool GetDialogText(std::string& out, unsigned dialogId, unsigned controlId) const;
    bool GetMenuText(std::string& out, unsigned menuId, unsigned itemId) const;
    // The text of a string id to be used as a format: the pack's text only when it fits the
    // built-in text (FormatFitsBuiltin; no built-in text: when it has no conversion), else the
    // built-in text. False when there is none.
    bool LoadFormatString(std::string& out, unsigned id) const;
    // Formats the arguments with LoadFormatString's text (printf rules); false when the text is
    // missing.
    template <typename... Args>
    bool FormatString(std::string& out, unsigned id, Args... args) const;

    // Gives each child of the dialog the pack's text for (dialogId, child id); children without
    // id are counted 513, 514, ... in order. A combo box gets the text's ";"-separated items
    // (empty items skipped) instead.
    void TranslateDialog(CTranslatableDialog& dialog, unsigned dialogId) const;

    std::size_t StringCount() const;
    std::size_t MenuTextCount() const;
    std::size_t DialogTextCount() const;
    // The ids of the pack's texts, in order.
    std::vector<uint32_t> StringIds() const;
    std::vector<std::pair<uint32_t, uint32_t>> MenuTextIds() const;   // (menu, item)
    std::vector<std::pair<uint32_t, uint32_t>> DialogTextIds() const; // (dialog, control)

private:
    struct Maps {
        std::map<uint32_t, std::string> strings;
        std::map<std::pair<uint32_t, uint32_t>, std::string> menus;
        std::map<std::pair<uint32_t, uint32_t>, std::string> dialogs;
    };
    bool LoadDocument(const CXMLItem& document);
    // Replaces the maps (none: no pack); returns whether a pack is installed.
    bool Install(std::optional<Maps> maps, bool certified);

    LanguagePackVerifier m_verifier;
    LanguagePackWarning m_warning;
    mutable std::shared_mutex m_lock;
    Maps m_maps;
    bool m_certified = false;
};

// The program's language pack; null: built-in texts only. The caller keeps it alive while it
// is published.
void SetLanguagePack(CI18N* pack);
CI18N* GetLanguagePack();

} // namespace krel

#include "foundation/Texts.h"

namespace krel {

template <typename... Args>
bool CI18N::FormatString(std::string& out, unsigned id, Args... args) const {
    std::string format;
    if (!LoadFormatString(format, id))
        return false;
    out = FormatWith(format, args...);
    return true;
}

} // namespace krel
