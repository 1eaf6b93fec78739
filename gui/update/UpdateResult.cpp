#include "gui/update/UpdateResult.h"

#include "foundation/ProgramVersion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <limits>

namespace krel {

namespace {

// Blanks, tabs, carriage returns and line feeds removed at both ends.
std::string_view TrimSpace(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

uint32_t LeadingNumber(std::string_view field) {
    field = TrimSpace(field);
    uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Capping after each digit stops the 64-bit sum before it can overflow: "99999999999"
        // gives the 32-bit maximum.
        if (value > std::numeric_limits<uint32_t>::max())
            return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

} // namespace

DottedVersion ParseDottedVersion(std::string_view text) {
    uint32_t fields[4] = {0, 0, 0, 0};
    for (uint32_t& field : fields) {
        const size_t dot = text.find('.');
        // Without a dot, substr(0, npos) takes the rest and the loop ends, leaving later fields 0;
        // after four fields any further text is ignored. Example: "2.3x.7" gives 2, 3, 7, 0.
        field = LeadingNumber(text.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return {fields[0], fields[1], fields[2], fields[3]};
}

DottedVersion ProgramDottedVersion() {
    return {kVersionMajor, kVersionMinor, kVersionRevision, kVersionBuild};
}

UpdateVerdict EvaluateUpdateResult(int httpStatus, const std::optional<std::string>& body) {
    UpdateVerdict verdict{};
    if (httpStatus != 200 || !body) {
        verdict.statusText = kTextUpdateServerUnreachable;
        return verdict;
    }
    std::string text(TrimSpace(*body));
    // A CRLF body would otherwise leave '\r' at each line end; as a blank it is trimmed from the
    // link and ends a version field's digits.
    for (char& c : text)
        if (c == '\r')
            c = ' ';
    const size_t firstBreak = text.find('\n');
    const DottedVersion offered = ParseDottedVersion(std::string_view(text).substr(0, firstBreak));
    // The defaulted comparison goes major, minor, release, build in order, so an equal version
    // counts as no update.
    if (offered <= ProgramDottedVersion()) {
        verdict.statusText = kTextNoUpdate;
        verdict.hideInfoBar = true;
        return verdict;
    }
    verdict.newer = true;
    verdict.statusText = kTextReady;
    if (firstBreak != std::string::npos) {
        std::string_view second = std::string_view(text).substr(firstBreak + 1);
        // Only the second line is examined; any third and later lines are ignored.
        second = TrimSpace(second.substr(0, second.find('\n')));
        if (second.starts_with("http://"))
            verdict.link = std::string(second);
    }
    if (verdict.link.empty())
        verdict.link = Text(kTextProductPage);
    return verdict;
}

} // namespace krel
