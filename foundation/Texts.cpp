#include "foundation/Texts.h"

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
#include "foundation/texts/msn.inc"
#include "foundation/texts/pkikeyring.inc"
#include "foundation/texts/session.inc"
#include "foundation/texts/setupguide.inc"
};

} // namespace

const char* BuiltinText(unsigned id) {
    for (const auto& entry : kTexts)
        if (entry.id == id)
            return entry.text;
    return nullptr;
}

bool LoadText(unsigned id, std::string& out) {
    const char* text = BuiltinText(id);
    if (text == nullptr) {
        out.clear();
        return false;
    }
    out = text;
    return true;
}

std::string Text(unsigned id) {
    std::string out;
    LoadText(id, out);
    return out;
}

} // namespace krel
