/*
 * Checks the built-in text table: every named text id must have a text, and the prefix ids also
 * need texts at the two shorter columns below them. Lookups of an unknown id give an empty or null
 * result through every accessor, and the formatter fills its arguments in order into a text. One
 * text is compared word for word, because the contact sees it as sent.
 */
#include "foundation/Texts.h"

#include "foundation/TextIds.h"

#include <gtest/gtest.h>
#include <string>

namespace krel {
namespace {

TEST(TextsTest, EveryNamedIdHasABuiltInText) {
    for (const TextId id : {kTextAppTitle,
                            kTextStateAuthenticated,
                            kTextStateEncrypted,
                            kTextStateUnencrypted,
                            kTextPeerWithoutProgram,
                            kTextCommunicationError,
                            kTextCryptoMismatch,
                            kTextUnknownKeyWaiting,
                            kTextUpdatedKeyWaiting,
                            kTextKeyRefused,
                            kTextGroupChat,
                            kTextVersionWarning,
                            kTextCipherUnavailable,
                            kTextPublicKeyMissing,
                            kTextCryptoDisabledInGroup,
                            kTextDropRefused,
                            kTextBindError,
                            kTextUnknownKey,
                            kTextMessageNotValid,
                            kTextArrivedUnencrypted,
                            kTextRecipientWithoutProgram,
                            kTextBadSignature,
                            kTextUnknownCipher,
                            kTextMessageBlocked,
                            kTextMessagesBlocked,
                            kTextRefusingUnsecured,
                            kTextIgnoreFollowingMessage,
                            kTextPrefixAuthenticated,
                            kTextPrefixEncrypted,
                            kTextPrefixUnknown,
                            kTextPrefixUnencrypted,
                            kTextPrefixWithoutProgram,
                            kTextNotRunning,
                            kTextListenerDescription,
                            kTextConnectionReceived,
                            kTextConnected,
                            kTextConnectFailed,
                            kTextThrough,
                            kTextMode,
                            kTextClientSilent,
                            kTextSwitchboardNotJoined,
                            kTextOtherClient,
                            kTextAlreadyRunning,
                            kTextCloseTimedOut,
                            kTextKeyFileNotTaken,
                            kTextCannotServe,
                            kTextKeyNotGenerated,
                            kTextKeyNotSaved,
                            kTextKeyFileHandedOver,
                            kTextActivatedByAnotherStart,
                            kTextNoKeyPairYet,
                            kTextWizardCaption,
                            kTextUnlistedClientSettings,
                            kTextWizardWelcome,
                            kTextWizardFinal,
                            kTextClientSupportPage,
                            kTextUnlistedClient,
                            kTextPortOutOfRange,
                            kTextNoDisplayForWizard,
                            kTextCannotStartProgram,
                            kTextSettingsNotWritten}) {
        // The id is streamed on failure, so the message names the id without a text.
        EXPECT_NE(BuiltinText(id), nullptr) << id;
        // The shorter prefix columns sit five and ten below.
        if (id >= kTextPrefixAuthenticated && id <= kTextPrefixWithoutProgram) {
            EXPECT_NE(BuiltinText(id - 5), nullptr) << id;
            EXPECT_NE(BuiltinText(id - 10), nullptr) << id;
        }
    }
}

// The notice a contact receives when this side refuses a conversation that is not secured,
// in the words it has always had.
TEST(TextsTest, TheRefusalNoticeSaysWhereToDownloadTheProgram) {
    // STREQ compares the characters themselves, so any change in wording, spacing or punctuation
    // fails here.
    EXPECT_STREQ(BuiltinText(kTextRefusingUnsecured),
                 "--[ Your party is refusing conversations not secured by Krel. Please download it "
                 "from https://www.krel.example.org/download/ ]--");
}

TEST(TextsTest, AnUnknownIdGivesNothing) {
    // The output starts out non-empty, to prove that a failed load clears it rather than leaving
    // the old text.
    std::string out = "stale";
    EXPECT_FALSE(LoadText(999999, out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(BuiltinText(999999), nullptr);
    EXPECT_EQ(Text(999999), "");
    // Formatting an unknown id gives an empty string, whatever arguments are passed.
    EXPECT_EQ(FormatText(999999, 1), "");
}

TEST(TextsTest, FormatTextFillsTheArguments) {
    // Arguments of mixed types, here strings and integers, are placed in order into the text's
    // slots.
    EXPECT_EQ(FormatText(kTextConnected, "a.example:1863", "direct", "MSN"),
              "Connected to a.example:1863 using direct (Service: MSN)");
    EXPECT_EQ(FormatText(kTextBindError, 1863, "MSN", 1),
              "Can't bind on port 1863 (Service MSN, Id: 1).");
}

} // namespace
} // namespace krel
