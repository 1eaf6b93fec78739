/*
 * Turns the program's argument words into the wizard's preset answers. Parse classifies each word
 * with SwitchText, then ParseParam does one of three things: it records the first plain word as
 * the program to start, sets one of the two flags, or stores the text after a recognised prefix in
 * the matching field. A repeated value switch replaces the earlier value, which first goes through
 * SecureWipeText. PasswordPositions scans the same words on its own to locate the proxy password.
 * GetListField and FindListItem read the comma-separated lists that the value switches carry.
 */
#include "setupguide/MyCommandLineInfo.h"

#include "foundation/Utilities.h"
#include "platform/SecureWipe.h"

#include <array>

namespace krel {
namespace {

constexpr const char* kCloseAndExit = "CloseExistingInstanceAndExit";
constexpr const char* kDoNotClose = "DoNotCloseExistingInstance";

// The value switches' prefixes, in the order they are tried.
constexpr std::array<const char*, 8> kValuePrefixes{
    "EnabledClients=", "DisabledClients=",   "AutoConfClients=", "NotAutoConfClients=",
    "StartedClients=", "NotStartedClients=", "Proxy=",           "Balloon=",
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The length check keeps a text shorter than the prefix from being compared whole against it.
    // Only the prefix-long head is compared, so "proxy=a" matches "Proxy=".
    return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

// The switch's text after "-", "--" or "/"; nullopt for a word that is no switch.
std::optional<std::string_view> SwitchText(std::string_view word) {
    std::string_view rest;
    // "--" must be tested before "-", otherwise "--Proxy=x" would leave "-Proxy=x" as the switch
    // text.
    if (word.starts_with("--"))
        rest = word.substr(2);
    else if (word.starts_with('-'))
        rest = word.substr(1);
    else if (word.starts_with('/')) {
        rest = word.substr(1);
        // A slash word counts only when a known switch follows, so "/usr/bin/app" stays a plain
        // word and can become the program to start.
        if (!CMyCommandLineInfo::IsKnownSwitch(rest))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // A bare "-" or "--" is passed on as a plain word, not as an empty switch.
    if (rest.empty())
        return std::nullopt;
    return rest;
}

// The value of a switch: trimmed, and without one pair of enclosing double quotes.
std::string SwitchValue(std::string_view text) {
    text = TrimWhiteSpace(text);
    // The size check keeps a single '"' from being taken as both ends. One pair is removed only
    // when both ends are quotes, so "\"a b\"" gives a b while "\"a" keeps its quote.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

} // namespace

CMyCommandLineInfo::~CMyCommandLineInfo() {
    // The proxy value may carry a password, so it goes through SecureWipeText before the string is
    // released.
    SecureWipeText(m_proxy);
}

bool CMyCommandLineInfo::IsKnownSwitch(std::string_view word) {
    // Value switches match by prefix alone, so "/Proxy=" with nothing after it still counts as
    // known.
    if (NamesEqual(word, kCloseAndExit) || NamesEqual(word, kDoNotClose))
        return true;
    for (const char* prefix : kValuePrefixes)
        if (StartsWithNoCase(word, prefix))
            return true;
    return false;
}

std::vector<std::pair<std::size_t, std::size_t>>
CMyCommandLineInfo::PasswordPositions(const std::vector<std::string>& words) {
    constexpr std::string_view kProxyPrefix = "Proxy=";
    std::vector<std::pair<std::size_t, std::size_t>> positions;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string_view word = words[index];
        const std::optional<std::string_view> text = SwitchText(word);
        if (!text || !StartsWithNoCase(*text, kProxyPrefix))
            continue;
        // The password is the fifth field; anything after it is overwritten too.
        std::size_t at = word.size() - text->size() + kProxyPrefix.size();
        // Each round moves just past the next comma. In that example, after four rounds at is 16,
        // the start of "pw". With fewer commas, at becomes npos and the loop stops.
        for (int comma = 0; comma < 4 && at != std::string_view::npos; ++comma) {
            at = word.find(',', at);
            if (at != std::string_view::npos)
                ++at;
        }
        // A word with fewer than four commas, or with nothing after the fourth (as in
        // "Proxy=h,p,u,x,"), adds no position.
        if (at != std::string_view::npos && at < word.size())
            positions.emplace_back(index, at);
    }
    return positions;
}

void CMyCommandLineInfo::Parse(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        const std::optional<std::string_view> text = SwitchText(word);
        // A word that is not a switch is handed over whole, with isSwitch false.
        ParseParam(text ? *text : std::string_view(word), text.has_value());
    }
}

void CMyCommandLineInfo::ParseParam(std::string_view param, bool isSwitch) {
    if (!isSwitch) {
        // The first plain word is the program to start.
        if (!m_hasFileName) {
            m_fileName = param;
            m_hasFileName = true;
        }
        return;
    }
    if (NamesEqual(param, kCloseAndExit)) {
        m_closeAndExit = true;
        return;
    }
    if (NamesEqual(param, kDoNotClose)) {
        m_doNotClose = true;
        return;
    }
    // The fields of the value switches, in the order of their prefixes.
    std::string* const fields[kValuePrefixes.size()] = {
        &m_enabledClients, &m_disabledClients,   &m_autoConfClients, &m_notAutoConfClients,
        &m_startedClients, &m_notStartedClients, &m_proxy,           &m_balloon};
    for (std::size_t i = 0; i < kValuePrefixes.size(); ++i) {
        const std::string_view prefix = kValuePrefixes[i];
        if (StartsWithNoCase(param, prefix)) {
            // The new value is built before the field is touched. The old content then goes
            // through SecureWipeText, so the last of a repeated switch wins.
            std::string value = SwitchValue(param.substr(prefix.size()));
            SecureWipeText(*fields[i]);
            *fields[i] = std::move(value);
            // This is set even for an empty value such as "-Balloon=".
            m_anyValueSwitch = true;
            return;
        }
    }
    // Any other switch means nothing to this program.
}

bool CMyCommandLineInfo::NoClientLists() const {
    return m_enabledClients.empty() && m_disabledClients.empty() && m_startedClients.empty() &&
           m_notStartedClients.empty() && m_autoConfClients.empty() && m_notAutoConfClients.empty();
}

std::optional<std::string> GetListField(std::string_view text, std::size_t index) {
    // Skips index commas, then cuts up to the next comma or the end. For "a, b ,c" and index 1,
    // start is 2 and end is 5, so " b " trims to "b". Index 3 gives nullopt.
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            return std::nullopt;
        start = comma + 1;
    }
    const std::size_t end = text.find(',', start);
    return std::string(TrimWhiteSpace(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
}

int FindListItem(std::string_view list, std::string_view name) {
    // The loop ends only on a match or when GetListField runs out of fields. For "x, Y" and "y" it
    // returns 1.
    for (std::size_t i = 0;; ++i) {
        const std::optional<std::string> field = GetListField(list, i);
        if (!field)
            return -1;
        if (NamesEqual(*field, name))
            return static_cast<int>(i);
    }
}

} // namespace krel
