#pragma once

// Ids of the desktop interface's commands, dialogs, controls, menus, toolbars and bitmaps. The
// numbers are those a language pack addresses (dialog and menu texts) and that plug-ins see, so
// they never change. Text ids are in foundation/TextIds.h.

#include "foundation/TextIds.h"

namespace krel {

enum GuiCommand : int {
    // The key list.
    kCmdStoreKey = 32770,
    kCmdRemoveKey = 32771,
    kCmdSaveKeys = 32772, // the main window's "Save keys"
    kCmdChangePassword = 32773,
    kCmdGenerateKeyPair = 32774, // the main window's "Generate key pair"
    kCmdKeyProperties = 32775,
    kCmdSetTrusted = 32788,
    kCmdSetUntrusted = 32789,
    kCmdSetDefaultKey = 32790,
    kCmdLoadKey = 32791,
    kCmdUnloadKey = 32792,
    kCmdContextMenuKey = 32796,
    kCmdColumnService = 32797,
    kCmdColumnUsage = 32798,
    kCmdColumnDate = 32799,
    kCmdColumnState = 32800,
    kCmdColumnCipher = 32801,
    kCmdColumnSize = 32802,
    kCmdColumnTrust = 32803,
    kCmdColumnSha1 = 32804,
    kCmdColumnKeyId = 32805,
    kCmdColumnSha512 = 32806,
    kCmdEnablePublicKey = 32807,
    kCmdDisablePublicKey = 32808,
    kCmdExportSingleKey = 32812,
    // The connections window.
    kCmdCloseSession = 32813,
    kCmdDeleteKey = 32815,
};

enum GuiDialog : int {
    kDialogPassword = 578,
    kDialogChangePassword = 580,
    kDialogFileTransferQuestion = 583,
    kDialogKeyProperty = 589,
    kDialogKeyQuestion = 593,
    kDialogPluginQuestion = 595,
    kDialogDropQuestion = 596,
};

// Control ids of the dialogs (the language pack's keys for their texts).
enum GuiControl : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdQuit = 3,
    kIdYes = 6,
    // The password prompt.
    kCtlPasswordEdit = 1035,
    kCtlPasswordKeys = 1080,
    kCtlPasswordHeading = 1095,
    kCtlPasswordBitmap = 1111,
    // The password change.
    kCtlNewPassword = 1033,
    kCtlConfirmPassword = 1034,
    kCtlCurrentPassword = 1036,
    // The timed questions.
    kCtlFileTransferIcon = 1062,
    kCtlFileTransferProgress = 1063,
    kCtlQuestionText = 1105,
    kCtlQuestionIcon = 1106,
    kCtlQuestionProgress = 1107,
    kCtlAcceptOnce = 1108,
    kCtlRejectPermanently = 1109,
    kCtlDeleteOldKeys = 1119,
    kCtlDropProgress = 1131,
    kCtlDropIcon = 1132,
    // The key properties.
    kCtlKeyName = 1081,
    kCtlTrustLabel = 1082,
    kCtlFingerprint = 1083,
    kCtlKeySize = 1084,
    kCtlKeyCipher = 1085,
    kCtlKeyId = 1086,
    kCtlKeyAccount = 1087,
    kCtlKeyDate = 1088,
    kCtlKeyService = 1092,
    kCtlTrustSlider = 1113,
    kCtlUntrustedLabel = 1121,
    kCtlTrustedLabel = 1122,
    kCtlMoreOptions = 1133,
};

enum GuiResource : int {
    kBitmapPasswordLogo = 528,
    kBitmapKeyImages = 532,
    kBitmapConnectionImages8 = 535,
    kBitmapConnectionImages = 536,
    kBitmapConnectionLogo = 538,
    kToolbarMain = 540,
    kMenuKeyContext = 547,
    kMenuConnectionContext = 548,
    kToolbarConnectionContext = 549,
    kToolbarKeyContext = 550,
};

} // namespace krel
