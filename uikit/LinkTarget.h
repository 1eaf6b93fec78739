#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krel {

// True for a location a link may hand to the desktop: an http://, https:// or file:// URL
// (scheme in any letter case) with something after the "//".
[[nodiscard]] bool IsOpenableURL(std::string_view location);

// What a click on a link opens: its URL, or its caption when the URL is empty; nothing when the
// link only notifies or when that text is not an openable URL (so a caption is never run as a
// command).
[[nodiscard]] std::optional<std::string>
LinkClickTarget(const std::string& url, const std::string& caption, bool notifyOnly);

// The information strip's link caption: text 326 with its line break turned into a blank.
[[nodiscard]] std::string InfoBarCaption();

} // namespace krel
