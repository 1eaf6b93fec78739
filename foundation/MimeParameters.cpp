/*
 * Parses a MIME-style header value into its main value and named parameters in one pass, and
 * rebuilds the text from them. The constructor runs Parse, which splits at top-level ';' and at
 * the first top-level '=' of each part. Store keeps parameters in the order they first appear and
 * replaces the value of a name already present, so a name is held once. SetParameter, GetParameter
 * and GetText all work on that one ordered list.
 */
#include "foundation/MimeParameters.h"

#include "foundation/Utilities.h"

#include <algorithm>

namespace krel {

CMimeParameters::CMimeParameters(std::string_view text) : m_text(text) {
    Parse(text);
}

// A repeated name keeps its first position but takes the newer value, e.g. "a;x=1;x=2" holds one x
// with value 2.
void CMimeParameters::Store(std::string name, std::string value) {
    const auto it = std::find_if(m_parameters.begin(), m_parameters.end(),
                                 [&](const auto& p) { return p.first == name; });
    if (it != m_parameters.end())
        it->second = std::move(value);
    else
        m_parameters.emplace_back(std::move(name), std::move(value));
}

void CMimeParameters::Parse(std::string_view text) {
    bool doubleQuote = false;
    bool singleQuote = false;
    // Bracket depths never drop below zero, so a stray closing bracket cannot hide a later ';' or
    // '='.
    int round = 0;
    int square = 0;
    int angle = 0;
    bool first = true;
    bool namePending = false;
    std::string name;
    std::string gathered;

    // The first part always becomes the main value, rebuilt with its "name=" when it had one, e.g.
    // "a=b;c=d" gives the main value "a=b".
    const auto endPart = [&] {
        if (first) {
            m_value = namePending ? name + "=" + gathered : gathered;
            first = false;
        } else {
            Store(namePending ? name : std::string{}, gathered);
        }
        name.clear();
        gathered.clear();
        namePending = false;
    };

    for (const char c : text) {
        const bool topLevel =
            !doubleQuote && !singleQuote && round == 0 && square == 0 && angle == 0;
        // Only the first top-level '=' of a part starts its value; later ones are kept in it, so
        // "x=a=b" gives the name x and the value "a=b".
        if (topLevel && c == '=' && !namePending) {
            name = std::string(TrimBlanks(gathered));
            namePending = true;
            gathered.clear();
            continue;
        }
        if (topLevel && c == ';') {
            endPart();
            continue;
        }
        // A quote toggles only outside the other kind, so a single quote inside double quotes is
        // an ordinary character.
        switch (c) {
        case '"':
            if (!singleQuote)
                doubleQuote = !doubleQuote;
            break;
        case '\'':
            if (!doubleQuote)
                singleQuote = !singleQuote;
            break;
        case '(':
            ++round;
            break;
        case ')':
            round = std::max(0, round - 1);
            break;
        case '[':
            ++square;
            break;
        case ']':
            square = std::max(0, square - 1);
            break;
        case '<':
            ++angle;
            break;
        case '>':
            angle = std::max(0, angle - 1);
            break;
        default:
            break;
        }
        // Quotes and brackets stay in the gathered text, so values come out exactly as written.
        gathered += c;
    }
    // At the end of the text, a text without any ';' sets only the main value, and a last part is
    // stored only when it has a name, e.g. "text/plain; charset=UTF-8" gives "text/plain" and
    // charset "UTF-8".
    if (first) {
        m_value = namePending ? name + "=" + gathered : gathered;
    } else if (namePending) {
        Store(name, gathered);
    }
}

std::string CMimeParameters::GetText() const {
    std::string out = m_value;
    for (const auto& [name, value] : m_parameters) {
        out += ';';
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

void CMimeParameters::SetParameter(std::string_view name, const char* value) {
    if (value == nullptr) {
        std::erase_if(m_parameters, [&](const auto& p) { return p.first == name; });
        return;
    }
    Store(std::string(name), value);
}

bool CMimeParameters::GetParameter(std::string_view name, std::string& value) const {
    for (const auto& [n, v] : m_parameters) {
        if (n == name) {
            value = v;
            return true;
        }
    }
    // On a miss the output is emptied, so the caller never keeps an earlier value.
    value.clear();
    return false;
}

std::string CMimeParameters::GetParameter(std::string_view name) const {
    std::string value;
    GetParameter(name, value);
    return value;
}

} // namespace krel
