#pragma once

// What the main window makes of the update server's answer: the first line of the body is a
// dotted version (major.minor.release.build), the optional second line an "http://" link to
// information about it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krel {

struct DottedVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t release = 0;
    uint32_t build = 0;
    friend auto operator<=>(const DottedVersion&, const DottedVersion&) = default;
};

// The fields in their order: "2.3" is 2.3.0.0 and "3" is 3.0.0.0. A field is its leading
// decimal digits (none: 0; too large: the largest value).
[[nodiscard]] DottedVersion ParseDottedVersion(std::string_view text);
// This program's version, 2.2.2.5.
[[nodiscard]] DottedVersion ProgramDottedVersion();

struct UpdateVerdict {
    bool newer = false;  // show the notice of text 326 with the link, and the info bar
    std::string link;    // newer: the second line, or the product page of text 325
    unsigned statusText; // the status bar's text: 57345, 328 or 329
    bool hideInfoBar = false;
};

// The update check's result: HTTP status and body (none when the check got none).
[[nodiscard]] UpdateVerdict EvaluateUpdateResult(int httpStatus,
                                                 const std::optional<std::string>& body);

} // namespace krel
