/*
 * Tests the password policy. DescribePasswordPolicy names only the minimums that are nonzero.
 * EvaluatePasswordPolicy turns a password and a policy into a verdict kind with a text and a
 * caption. FromSettings reads the minimums from the installed settings manager and treats negative
 * counts as zero.
 */
#include "foundation/PasswordPolicy.h"

#include "TempHome.h"
#include "foundation/ConfigManager.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using Kind = PasswordVerdict::Kind;

TEST(PasswordPolicy, DescriptionListsOnlyTheRequirementsThatAreSet) {
    EXPECT_EQ(DescribePasswordPolicy(PasswordPolicy{}), Text(kTextPasswordPolicyNone));

    PasswordPolicy policy;
    policy.minLength = 10;
    policy.minNumber = 2;
    policy.minSpecial = 1;
    EXPECT_EQ(DescribePasswordPolicy(policy),
              Text(kTextPasswordPolicyIntro) +
                  "10 character(s), 2 number(s), 1 special character(s)");

    // Fields go in the order length, upper, lower, number, special, which the description keeps.
    policy = {1, 2, 3, 4, 5};
    EXPECT_EQ(DescribePasswordPolicy(policy),
              Text(kTextPasswordPolicyIntro) +
                  "1 character(s), 2 upper case letter(s), 3 lower case letter(s), 4 number(s), "
                  "5 special character(s)");
}

TEST(PasswordPolicy, Verdicts) {
    // Traced rows: with no policy, "abcdefgh" (8 characters) passes and the seven umlauts ask.
    // "aB3!" meets every class yet is still asked about, so the policy check and the short-length
    // question are separate steps.
    struct Row {
        PasswordPolicy policy;
        const char* password;
        Kind kind;
        std::string text;
    } rows[] = {
        // Without a policy: long passwords pass, short and empty ones are questioned.
        {{}, "abcdefgh", Kind::Accepted, ""},
        {{}, "abc", Kind::AskShort, Text(kTextShortPasswordQuestion)},
        {{}, "", Kind::AskEmpty, Text(kTextEmptyPasswordQuestion)},
        // Lengths count characters, not bytes: seven umlauts are still a short password.
        {{}, "äöüäöüä", Kind::AskShort, Text(kTextShortPasswordQuestion)},
        {{.minLength = 4}, "äöü", Kind::Refused, FormatText(kTextPasswordTooShort, 4)},
        {{.minLength = 3}, "äöü", Kind::AskShort, Text(kTextShortPasswordQuestion)},
        // The length comes first, then every missing class in the order lower, upper,
        // numbers, special.
        {{.minLength = 12, .minUpper = 1},
         "short",
         Kind::Refused,
         FormatText(kTextPasswordTooShort, 12)},
        {{.minUpper = 2, .minLower = 1, .minNumber = 1, .minSpecial = 1},
         "ABCDEFGH",
         Kind::Refused,
         Text(kTextPasswordNotStrong) + Text(kTextMoreLowerCase) + ", " + Text(kTextMoreNumbers) +
             ", " + Text(kTextMoreSpecial)},
        {{.minUpper = 1},
         "abcdefgh1",
         Kind::Refused,
         Text(kTextPasswordNotStrong) + Text(kTextMoreUpperCase)},
        // A non-ASCII letter counts as a special character.
        {{.minSpecial = 1}, "passwörter", Kind::Accepted, ""},
        {{.minUpper = 1, .minLower = 1, .minNumber = 1, .minSpecial = 1},
         "aB3!",
         Kind::AskShort,
         Text(kTextShortPasswordQuestion)},
        // An empty password that the policy refuses is refused, not questioned.
        {{.minLength = 1}, "", Kind::Refused, FormatText(kTextPasswordTooShort, 1)},
    };
    // Each row runs the same password and policy through EvaluatePasswordPolicy and checks kind,
    // text and caption together.
    for (const Row& row : rows) {
        const PasswordVerdict verdict = EvaluatePasswordPolicy(row.password, row.policy);
        EXPECT_EQ(verdict.kind, row.kind) << row.password;
        EXPECT_EQ(verdict.text, row.text) << row.password;
        // Even an accepted verdict carries the bad-password caption.
        EXPECT_EQ(verdict.caption, Text(kTextBadPasswordCaption));
    }
}

TEST(PasswordPolicy, ComesFromTheSettings) {
    testsupport::FreshHome home;
    CConfigManager settings;
    // The policy is read through the installed manager, so it must be set before FromSettings and
    // cleared at the end, before settings, a local, goes away.
    SetConfigManager(&settings);
    SetIntSetting(PasswordMinLength, 9);
    SetIntSetting(PasswordMinUpper, -3); // nonsense counts as no requirement
    SetIntSetting(PasswordMinNumber, 1);
    const PasswordPolicy policy = PasswordPolicy::FromSettings();
    EXPECT_EQ(policy.minLength, 9);
    EXPECT_EQ(policy.minUpper, 0);
    EXPECT_EQ(policy.minNumber, 1);
    // Without an argument, DescribePasswordPolicy reads the same settings and lists only the two
    // nonzero minimums.
    EXPECT_EQ(DescribePasswordPolicy(),
              Text(kTextPasswordPolicyIntro) + "9 character(s), 1 number(s)");
    ClearConfigManager();
}

} // namespace
} // namespace krel
