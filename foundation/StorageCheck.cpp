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
    const std::string runtime = RuntimeFolderPath();
    if (const std::string why = PrivateFolderProblem(runtime); !why.empty())
        return FormatText(kTextRuntimeFolderUnusable, runtime.c_str(), why.c_str());
    const std::string logs = LogFolderPath();
    if (const std::string why = PrivateFolderProblem(logs); !why.empty())
        return FormatText(kTextLogFolderUnusable, logs.c_str(), why.c_str());
    // The settings (the keyring among them) and the data (the certificate stores, the secure
    // storage's key) are what the user trusts: nobody else may be able to put theirs in place.
    const std::string config = ConfigFolderPath();
    if (const std::string why = ClosedFolderProblem(config); !why.empty())
        return FormatText(kTextConfigFolderUnusable, config.c_str(), why.c_str());
    const std::string data = DataFolderPath();
    if (const std::string why = ClosedFolderProblem(data); !why.empty())
        return FormatText(kTextDataFolderUnusable, data.c_str(), why.c_str());
    return SettingsStoreProblem();
}

} // namespace krel
