#pragma once

// Names of the text ids that the code shows (foundation/texts/*.inc holds the texts). Each id
// is named once, here; the texts of the tables that only a later screen uses keep their
// numbers until then.

namespace krel {

enum TextId : unsigned {
    // Program.
    kTextAppTitle = 110,
    // Conversation states, posted as notices ("%s": the peer or the group).
    kTextStateAuthenticated = 120,
    kTextStateEncrypted = 121,
    kTextStateUnencrypted = 122,
    kTextPeerWithoutProgram = 123,
    kTextCommunicationError = 124,
    kTextCryptoMismatch = 125,
    kTextUnknownKeyWaiting = 126,
    kTextUpdatedKeyWaiting = 127,
    kTextKeyRefused = 128,
    kTextGroupChat = 130,
    kTextVersionWarning = 131,
    kTextCipherUnavailable = 132,
    kTextPublicKeyMissing = 133,
    kTextCryptoDisabledInGroup = 134,
    kTextDropRefused = 135,
    // Keys, key files and the keyring.
    kTextWrongPassword = 150,
    kTextWriteError = 157,
    kTextCannotOpenKeyFile = 163,
    kTextNotAKeyFile = 164,
    kTextKeyDeletionCaption = 183,
    kTextAllKeysWillBeDeleted = 185,
    kTextReplaceExistingKey = 187,
    kTextIncompatibleKeyring = 195,
    kTextOldKeyName = 210,
    kTextSecureStorageCaption = 369,
    kTextSecureStorageUnsupported = 370,
    kTextSecureStorageError = 372,
    // Listener.
    kTextBindError = 159,
    // Notices written into the conversation.
    kTextUnknownKey = 170,
    kTextMessageNotValid = 171,
    kTextArrivedUnencrypted = 172,
    kTextRecipientWithoutProgram = 174,
    kTextBadSignature = 176,
    kTextUnknownCipher = 177,
    kTextMessageBlocked = 178,
    kTextMessagesBlocked = 179,
    kTextRefusingUnsecured = 186,
    kTextIgnoreFollowingMessage = 194,
    // Contact name prefixes of NamePrefix 1; NamePrefix 2 takes the ids five lower, the others
    // ten lower.
    kTextPrefixAuthenticated = 270,
    kTextPrefixEncrypted = 271,
    kTextPrefixUnknown = 272,
    kTextPrefixUnencrypted = 273,
    kTextPrefixWithoutProgram = 274,
    // Listener and connection status lines.
    kTextNotRunning = 335,
    kTextListenerDescription = 336,
    kTextConnectionReceived = 350,
    kTextConnected = 351,
    kTextConnectFailed = 352,
    kTextThrough = 355,
    kTextMode = 356,
    // IM client configurators.
    kTextOtherClient = 400,
    kTextExitAndRestartClient = 420,
    // Desktop interface: the web addresses, the new-version strip and the balloons' link.
    kTextProductSite = 322,
    kTextProductPage = 325,
    kTextNewVersionLink = 326,
    kTextOptionsLink = 342,
    // Single instance and command line.
    kTextAlreadyRunning = 333,
    // Texts of this program beyond the string table.
    kTextCloseTimedOut = 2001,
    kTextKeyFileNotTaken = 2002,
    kTextCannotServe = 2003,
    kTextKeyNotGenerated = 2004,
    kTextKeyNotSaved = 2005,
    kTextKeyFileHandedOver = 2006,
    kTextActivatedByAnotherStart = 2007,
    kTextNoKeyPairYet = 2008,
    // Setup wizard.
    kTextWizardCaption = 1,
    kTextUnlistedClientSettings = 30,
    kTextWizardWelcome = 31,
    kTextWizardFinal = 32,
    kTextClientSupportPage = 403,
    kTextUnlistedClient = 404,
    kTextPortOutOfRange = 2101,
    kTextNoDisplayForWizard = 2102,
    kTextCannotStartProgram = 2103,
    kTextSettingsNotWritten = 2104,
    // The main window: the tray's tips and menu, the window's boxes and status texts.
    kTextTransferTip = 111,
    kTextEncryptedTransferTip = 112,
    kTextP2PTransferTip = 113,
    kTextEncryptedP2PTransferTip = 114,
    kTextP2PViaMSNTip = 115,
    kTextEncryptedP2PViaMSNTip = 116,
    kTextConnectionsBarTitle = 117,
    kTextBadPasswordCaption = 155,
    kTextHelpFileError = 162,
    kTextExportWithoutPassword = 165,
    kTextBypassRefused = 173,
    kTextBypassCaption = 184,
    kTextKeyMismatch = 211,
    kTextKeyMismatchCaption = 212,
    kTextAnotherKey = 213,
    kTextAnotherKeyCaption = 214,
    kTextFirstKey = 215,
    kTextFirstKeyCaption = 216,
    kTextExit = 280,
    kTextTrayOpen = 281,
    kTextTrayConfigure = 283,
    kTextTrayLogin = 284,
    kTextTrayLogout = 285,
    kTextCheckingForUpdates = 327,
    kTextNoUpdate = 328,
    kTextUpdateServerUnreachable = 329,
    kTextKeyFileFilter = 330,
    kTextKeyFileExtension = 331,
    kTextKeyringFileName = 332,
    kTextReady = 57345,
};

} // namespace krel
