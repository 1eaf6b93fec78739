/*
 * Decides what a link click may open and builds the information strip's caption. LinkClickTarget
 * falls back from the URL to the caption and passes the result through IsOpenableURL, so that only
 * a recognised scheme with more text after it ever comes out.
 */
#include "uikit/LinkTarget.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/AsciiCase.h"

#include <algorithm>

namespace krel {

bool IsOpenableURL(std::string_view location) {
    for (const std::string_view scheme : {"http://", "https://", "file://"}) {
        if (location.size() <= scheme.size())
            continue;
        if (std::equal(scheme.begin(), scheme.end(), location.begin(),
                       [](char a, char b) { return a == AsciiLower(b); }))
            return location.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
    }
    return false;
}

std::optional<std::string> LinkClickTarget(const std::string& url, const std::string& caption,
                                           bool notifyOnly) {
    if (notifyOnly)
        return std::nullopt;
    const std::string& target = url.empty() ? caption : url;
    if (!IsOpenableURL(target))
        return std::nullopt;
    return target;
}

std::string InfoBarCaption() {
    std::string text = Text(kTextNewVersionLink);
    // Every line break becomes a space, so the caption is a single line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

} // namespace krel
