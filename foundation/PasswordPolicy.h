#pragma once

// The password policy of the administrator: minimum length and minimum counts of upper-case
// letters, lower-case letters, numbers and special characters (the settings PasswordMinLength,
// PasswordMinUpper, PasswordMinLower, PasswordMinNumber and PasswordMinSpecial). The texts
// that describe the policy and the verdict on a typed password are built here; the dialogs
// show them (CheckPasswordPolicy of the desktop interface).

#include <string>
#include <string_view>

namespace krel {

struct PasswordPolicy {
    int minLength = 0;
    int minUpper = 0;
    int minLower = 0;
    int minNumber = 0;
    int minSpecial = 0;

    // The policy of the settings; a negative setting counts as 0.
    static PasswordPolicy FromSettings();
    [[nodiscard]] bool IsEmpty() const {
        return minLength <= 0 && minUpper <= 0 && minLower <= 0 && minNumber <= 0 &&
               minSpecial <= 0;
    }
};

// Text 244 when the policy asks for nothing; otherwise text 258 followed by the ", "-separated
// requirements (length, upper case, lower case, numbers, special characters), each with its
// number.
std::string DescribePasswordPolicy(const PasswordPolicy& policy);
std::string DescribePasswordPolicy();

// What the policy says about a password (UTF-8; lengths count characters, and every character
// that is not an ASCII letter or digit counts as special).
struct PasswordVerdict {
    enum class Kind {
        Accepted, // no question
        Refused,  // an error box with text and caption; the password is not taken
        AskEmpty, // question 153: an empty password is not recommended
        AskShort, // question 154: a password shorter than 8 characters
    };
    Kind kind = Kind::Accepted;
    std::string text;
    std::string caption; // text 155
};
PasswordVerdict EvaluatePasswordPolicy(std::string_view password, const PasswordPolicy& policy);

} // namespace krel
