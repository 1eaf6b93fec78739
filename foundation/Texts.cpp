#include "foundation/Texts.h"

#include "foundation/I18N.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace krel {
namespace {

struct TextEntry {
    unsigned id;
    const char* text;
};

constexpr TextEntry kTexts[] = {
#include "foundation/texts/crypto.inc"
#include "foundation/texts/foundation.inc"
#include "foundation/texts/gui.inc"
#include "foundation/texts/keygen.inc"
#include "foundation/texts/msn.inc"
#include "foundation/texts/pkikeyring.inc"
#include "foundation/texts/session.inc"
#include "foundation/texts/setupguide.inc"
};

// Each text has an id of its own: two tables that picked the same number would give one of
// them the other's words (and its conversions, which printf would read wrongly).
constexpr bool IdsAreUnique() {
    for (std::size_t i = 0; i < std::size(kTexts); ++i)
        for (std::size_t j = i + 1; j < std::size(kTexts); ++j)
            if (kTexts[i].id == kTexts[j].id)
                return false;
    return true;
}
static_assert(IdsAreUnique(), "two built-in texts share an id");

} // namespace

const char* BuiltinText(unsigned id) {
    for (const auto& entry : kTexts)
        if (entry.id == id)
            return entry.text;
    return nullptr;
}

std::vector<unsigned> BuiltinTextIds() {
    std::vector<unsigned> ids;
    ids.reserve(std::size(kTexts));
    for (const auto& entry : kTexts)
        ids.push_back(entry.id);
    return ids;
}

namespace {
// Without a language pack, texts come from an empty one: the current plug-in module's, else the
// built-in ones.
const CI18N& Pack() {
    static const CI18N empty;
    const CI18N* pack = GetLanguagePack();
    return pack != nullptr ? *pack : empty;
}
} // namespace

bool LoadText(unsigned id, std::string& out) {
    return Pack().LoadString(out, id);
}

bool LoadFormatText(unsigned id, std::string& out) {
    return Pack().LoadFormatString(out, id);
}

std::string Text(unsigned id) {
    std::string out;
    LoadText(id, out);
    return out;
}

} // namespace krel
