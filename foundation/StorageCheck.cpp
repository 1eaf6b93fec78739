#include "foundation/StorageCheck.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace krel {

std::string SettingsStoreProblem() {
    const reg::HiveCheck check = reg::CheckUserHive();
    switch (check.verdict) {
    case reg::HiveCheck::Verdict::Usable:
        return {};
    case reg::HiveCheck::Verdict::Unreadable:
        return FormatText(kTextSettingsStoreUnreadable, UserDatabasePath().c_str(),
                          check.reason.c_str());
    case reg::HiveCheck::Verdict::Unwritable:
        return FormatText(kTextSettingsStoreUnwritable, UserDatabasePath().c_str(),
                          check.reason.c_str());
    case reg::HiveCheck::Verdict::Busy: {
        const std::string holder = check.reason.empty() ? "" : " (" + check.reason + ")";
        return FormatText(kTextSettingsStoreHeld, UserDatabasePath().c_str(), holder.c_str(),
                          reg::kHeldStoreWaitSeconds);
    }
    }
    return {};
}

std::string ProgramStorageProblem() {
    // The runtime and log folders must be the user's own. The settings (the keyring among them)
    // and the data (the certificate stores, the secure storage's key) are what the user trusts:
    // nobody else may be able to put theirs in their place either.
    const struct {
        std::string path;
        std::string (*problem)(const std::string&);
        unsigned text;
    } folders[] = {
        {RuntimeFolderPath(), &PrivateFolderProblem, kTextRuntimeFolderUnusable},
        {LogFolderPath(), &PrivateFolderProblem, kTextLogFolderUnusable},
        {ConfigFolderPath(), &ClosedFolderProblem, kTextConfigFolderUnusable},
        {DataFolderPath(), &ClosedFolderProblem, kTextDataFolderUnusable},
    };
    for (const auto& folder : folders)
        if (const std::string why = folder.problem(folder.path); !why.empty())
            return FormatText(folder.text, folder.path.c_str(), why.c_str());
    return SettingsStoreProblem();
}

} // namespace krel
