/*
 * Reads the administrator's password minimums from the settings, describes them as text and judges
 * a typed password against them. Count makes one pass over the UTF-8 bytes to tally characters and
 * character classes. EvaluatePasswordPolicy checks the length first, then all four class minimums
 * together. Only a password that passes both can still draw a question about being empty or short.
 */
#include "foundation/PasswordPolicy.h"

#include "foundation/ConfigManager.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <algorithm>
#include <vector>

namespace krel {

namespace {

// A password shorter than this is questioned even when the policy allows it.
constexpr size_t kRecommendedLength = 8;

// The separator goes only between items; an empty list gives an empty string.
std::string JoinList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty())
            out += ", ";
        out += item;
    }
    return out;
}

// The character count is a size_t to compare with lengths, while the class counts are int, like
// the policy's minimums.
struct CharacterCounts {
    size_t characters = 0;
    int lower = 0;
    int upper = 0;
    int digits = 0;
    int others = 0;
};

// Counts UTF-8 characters: a continuation byte (10xxxxxx) belongs to the character before it.
CharacterCounts Count(std::string_view password) {
    CharacterCounts counts;
    for (const char c : password) {
        const auto byte = static_cast<unsigned char>(c);
        // A continuation byte is skipped, so a two-byte character such as 0xC3 0xA9 counts as one
        // character; its lead byte is not an ASCII letter or digit and counts as special.
        if ((byte & 0xC0) == 0x80)
            continue;
        ++counts.characters;
        if (c >= 'a' && c <= 'z')
            ++counts.lower;
        else if (c >= 'A' && c <= 'Z')
            ++counts.upper;
        else if (c >= '0' && c <= '9')
            ++counts.digits;
        else
            ++counts.others;
    }
    return counts;
}

} // namespace

PasswordPolicy PasswordPolicy::FromSettings() {
    // Clamping a negative setting to 0 makes it ask for nothing, both in IsEmpty and in the
    // comparisons with counts.
    auto read = [](int n) { return std::max(0, GetIntSetting(n)); };
    PasswordPolicy policy;
    policy.minLength = read(PasswordMinLength);
    policy.minUpper = read(PasswordMinUpper);
    policy.minLower = read(PasswordMinLower);
    policy.minNumber = read(PasswordMinNumber);
    policy.minSpecial = read(PasswordMinSpecial);
    return policy;
}

std::string DescribePasswordPolicy(const PasswordPolicy& policy) {
    if (policy.IsEmpty())
        return Text(kTextPasswordPolicyNone);
    std::vector<std::string> requirements;
    // The order of the rows fixes the order of the description: length, upper case, lower case,
    // numbers, special; a zero minimum is left out.
    const std::pair<int, unsigned> rows[] = {
        {policy.minLength, kTextPolicyLength},   {policy.minUpper, kTextPolicyUpper},
        {policy.minLower, kTextPolicyLower},     {policy.minNumber, kTextPolicyNumbers},
        {policy.minSpecial, kTextPolicySpecial},
    };
    for (const auto& [minimum, id] : rows)
        if (minimum > 0)
            requirements.push_back(FormatText(id, minimum));
    return Text(kTextPasswordPolicyIntro) + JoinList(requirements);
}

std::string DescribePasswordPolicy() {
    return DescribePasswordPolicy(PasswordPolicy::FromSettings());
}

PasswordVerdict EvaluatePasswordPolicy(std::string_view password, const PasswordPolicy& policy) {
    PasswordVerdict verdict;
    verdict.caption = Text(kTextBadPasswordCaption);
    const CharacterCounts counts = Count(password);
    // A refusal for length returns before the classes are checked, so a short password gets only
    // this message, e.g. minLength 10 and "abc" gives only the too-short text.
    if (policy.minLength > 0 && counts.characters < static_cast<size_t>(policy.minLength)) {
        verdict.kind = PasswordVerdict::Kind::Refused;
        verdict.text = FormatText(kTextPasswordTooShort, policy.minLength);
        return verdict;
    }
    std::vector<std::string> missing;
    // All shortfalls are gathered into one message, in the order lower case, upper case, numbers,
    // special.
    if (counts.lower < policy.minLower)
        missing.push_back(Text(kTextMoreLowerCase));
    if (counts.upper < policy.minUpper)
        missing.push_back(Text(kTextMoreUpperCase));
    if (counts.digits < policy.minNumber)
        missing.push_back(Text(kTextMoreNumbers));
    if (counts.others < policy.minSpecial)
        missing.push_back(Text(kTextMoreSpecial));
    if (!missing.empty()) {
        verdict.kind = PasswordVerdict::Kind::Refused;
        verdict.text = Text(kTextPasswordNotStrong) + JoinList(missing);
        return verdict;
    }
    // An empty password gets here only when every minimum is 0, since any positive minimum fails
    // against zero counts.
    if (counts.characters == 0) {
        verdict.kind = PasswordVerdict::Kind::AskEmpty;
        verdict.text = Text(kTextEmptyPasswordQuestion);
    } else if (counts.characters < kRecommendedLength) {
        verdict.kind = PasswordVerdict::Kind::AskShort;
        verdict.text = Text(kTextShortPasswordQuestion);
    }
    return verdict;
}

} // namespace krel
