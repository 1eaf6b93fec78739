// Feeds arbitrary bytes to the language pack loader as the program loads a pack: from a file,
// checked under the system's signing key, published as the program's pack. Then every text is
// read back: each built-in text and each of the pack's strings through the program's text
// accessors, formatted with arguments of the built-in text's conversions, and each menu and
// dialog text, a dialog translated as a window would be. A formatted text may never be larger
// than the built-in text could make it, whatever the pack asks for.

#include "crypto/SystemSigningKey.h"
#include "foundation/I18N.h"
#include "foundation/Texts.h"
#include "fuzz/FuzzGoal.h"
#include "fuzz/TempFolder.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace krel;

fuzz::CFuzzGoal g_loaded("a pack loaded and its texts formatted");

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// The arguments given to a string conversion and the largest an integer conversion writes.
constexpr const char* kTextArgument = "text";
constexpr int kNumberArgument = -2147483647;
constexpr std::size_t kLargestArgument = 11;

// The conversions of a format as FormatFitsBuiltin compares them, for the kinds the built-in
// texts use ("s" and "d"); empty with ok false for any other.
std::vector<char> Kinds(std::string_view format, bool& ok) {
    std::vector<char> kinds;
    ok = true;
    const std::string conversions = ConversionSequence(format);
    std::string_view sequence = conversions;
    while (!sequence.empty()) {
        const std::size_t bar = sequence.find('|');
        const std::string_view token = sequence.substr(0, bar);
        if (token != "s" && token != "d") {
            ok = false;
            return {};
        }
        kinds.push_back(token[0]);
        sequence.remove_prefix(bar + 1);
    }
    return kinds;
}

// FormatText with one argument of the right type for each conversion, up to six of them.
template <typename... Args>
std::string FormatAll(unsigned id, const std::vector<char>& kinds, std::size_t i, Args... args) {
    if (i == kinds.size())
        return FormatText(id, args...);
    if constexpr (sizeof...(Args) < 6) {
        if (kinds[i] == 's')
            return FormatAll(id, kinds, i + 1, args..., kTextArgument);
        return FormatAll(id, kinds, i + 1, args..., kNumberArgument);
    }
    return {};
}

// The most a format can make of the arguments above: its own characters, the widest field the
// built-in text allows for each conversion (the built-in texts write at most two digits), and
// the arguments.
std::size_t Bound(std::string_view format, std::size_t conversions) {
    return format.size() + conversions * (99 + kLargestArgument);
}

class FakeDialog : public CTranslatableDialog {
public:
    explicit FakeDialog(std::vector<int> ids) : m_ids(std::move(ids)) {}
    int ChildCount() const override { return static_cast<int>(m_ids.size()); }
    int ChildId(int index) const override { return m_ids[static_cast<std::size_t>(index)]; }
    std::string ChildClass(int index) const override {
        return index % 2 == 0 ? "ComboBox" : "Button";
    }
    void SetChildText(int, const std::string& text) override { Check(text.size() < (8u << 20)); }
    void SetComboItems(int, const std::vector<std::string>& items) override {
        for (const auto& item : items)
            Check(!item.empty() && item.find(';') == std::string::npos);
    }

private:
    std::vector<int> m_ids;
};

std::string PackPath() {
    return (fuzz::ProcessTempFolder() / "pack.xml").string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = PackPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CI18N pack(SystemLanguagePackVerifier(), [](const std::string&, const std::string&) {});
    if (!pack.LoadLanguagePack(path))
        return 0;
    SetLanguagePack(&pack);

    std::vector<unsigned> ids = BuiltinTextIds();
    for (const uint32_t id : pack.StringIds())
        ids.push_back(id);
    for (const unsigned id : ids) {
        std::string shown;
        (void)LoadText(id, shown);
        std::string format;
        if (!LoadFormatText(id, format))
            continue;
        const char* builtin = BuiltinText(id);
        bool ok = false;
        const std::vector<char> kinds = Kinds(builtin != nullptr ? builtin : "", ok);
        if (!ok)
            continue;
        const std::string text = FormatAll(id, kinds, 0);
        Check(text.size() <= kMaxFormattedText);
        Check(text.size() <= Bound(format, kinds.size()));
    }

    std::string text;
    for (const auto& [menu, item] : pack.MenuTextIds())
        Check(pack.GetMenuText(text, menu, item));
    std::vector<int> children;
    unsigned lastDialog = 0;
    for (const auto& [dialog, control] : pack.DialogTextIds()) {
        Check(pack.GetDialogText(text, dialog, control));
        if (dialog != lastDialog && !children.empty()) {
            FakeDialog window(children);
            pack.TranslateDialog(window, lastDialog);
            children.clear();
        }
        lastDialog = dialog;
        if (children.size() < 64)
            children.push_back(control % 2 == 0 ? -1 : static_cast<int>(control));
    }
    if (!children.empty()) {
        FakeDialog window(children);
        pack.TranslateDialog(window, lastDialog);
    }
    SetLanguagePack(nullptr);
    g_loaded.Reached();
    return 0;
}
