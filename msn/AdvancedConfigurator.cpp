/*
 * Backs up one IM client's own registry settings and then either rewrites them to point at a
 * listener or, when the redirector's plug-in is loaded and auto-configuration is chosen, leaves
 * them alone and writes the redirector's rules instead. Either way it restarts the client so that
 * it takes the change. Activate makes the backup unless "KrelConfigSet" is already set. Deactivate
 * and the start-up check after a crash put the backup back, and the rewritten state is cleared
 * only after a restore that succeeded. The panel's pending choices become current only in
 * SetEnabled, which orders the disable, commit and enable around them. Every hook ends by bringing
 * the client's autostart entry up to date.
 */
#include "msn/AdvancedConfigurator.h"

#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "msn/RedirectRules.h"
#include "msn/ServiceList.h"
#include "platform/ProcessStart.h"

#include <algorithm>

namespace krel {
namespace {

// Value names under SectionKey(): "KrelConfigSet" reads as 0 when absent, the other two as 1.
constexpr const char* kConfigSetName = "KrelConfigSet";
constexpr const char* kClientStartedByKrelName = "ClientStartedByKrel";
constexpr const char* kUseAutoConfiguratorName = "UseAutoConfigurator";

// A missing value and a missing policy hive both read as absent; only a failed read fails.
bool ReadValueOrAbsent(HKey root, const std::string& path, const std::string& name,
                       std::optional<RegistryValue>& value) {
    // NotFound counts as success, so a caller sees an absent value as a name to record or delete
    // rather than as an error; any other status stops the copy before anything is written.
    const RegStatus status = reg::ReadValue(root, path, name, value);
    return status == RegStatus::Ok || status == RegStatus::NotFound;
}

// Deleting a value that is not there succeeds, so removing rules that were never written reports
// no failure.
bool DeleteValueIfPresent(HKey root, const std::string& path, const std::string& name) {
    const RegStatus status = reg::DeleteValue(root, path, name);
    return status == RegStatus::Ok || status == RegStatus::NotFound;
}

// Empty pieces are dropped: "a||b|" gives {"a", "b"} and "" gives nothing. For "a|b": bar 1 gives
// "a"; start 2, the failed find is clamped to 3 and gives "b"; start 4 ends the loop.
std::vector<std::string> SplitNames(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t bar = std::min(text.find('|', start), text.size());
        if (bar > start)
            names.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return names;
}

// The names joined with single bars; an empty list gives "", which SplitNames reads back as no
// names.
std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : "|") + name;
    return text;
}

// REG_SZ data is the text's bytes plus one terminating zero, which a restore cuts off by searching
// for the first 0.
RegistryValue TextValue(const std::string& text) {
    RegistryValue value{REG_SZ, std::vector<uint8_t>(text.begin(), text.end())};
    value.data.push_back(0);
    return value;
}

} // namespace

// Only the key's characters are upper-cased, because the prefix already is: "hklm\Software\X"
// gives the machine root with path "Software\X". Anything else, including a bare "HKLM", is taken
// whole under the current user.
RootedKeyPath SplitRootedKeyPath(const std::string& key) {
    constexpr std::string_view kMachine = "HKLM\\";
    if (key.size() >= kMachine.size() &&
        std::equal(kMachine.begin(), kMachine.end(), key.begin(),
                   [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
        return {HKEY_LOCAL_MACHINE, key.substr(kMachine.size())};
    return {HKEY_CURRENT_USER, key};
}

CAdvancedConfigurator::CAdvancedConfigurator(std::string section, std::string displayName,
                                             std::string executable, std::string runValueName,
                                             std::string handledServices, int handledKind,
                                             std::string clientKey,
                                             CConfiguratorEnvironment* environment)
    : CAbstractIMClientConfigurator(std::move(section), std::move(displayName),
                                    std::move(executable), environment),
      m_handledServices(std::move(handledServices)), m_handledKind(handledKind),
      m_clientKey(std::move(clientKey)), m_runValueName(std::move(runValueName)) {
    // Pending choices start equal to the current ones, so a SetEnabled without panel changes
    // commits nothing.
    m_useAutoConfigurator = RegistryGetInt(SectionKey(), kUseAutoConfiguratorName, 1) != 0;
    m_clientStartedByKrel = RegistryGetInt(SectionKey(), kClientStartedByKrelName, 1) != 0;
    m_pendingUseAutoConfigurator = m_useAutoConfigurator.load();
    m_pendingClientStartedByKrel = m_clientStartedByKrel.load();
}

// The kind must match exactly, then the service must equal one of the bar-separated names; the
// list is split again on each call.
bool CAdvancedConfigurator::IsHandledService(const std::string& service, int kind) const {
    if (kind != m_handledKind)
        return false;
    const auto names = SplitNames(m_handledServices);
    return std::find(names.begin(), names.end(), service) != names.end();
}

bool CAdvancedConfigurator::IsRuleWriterPresent() const {
    return m_rulesAllowed && Environment().IsPluginLoaded(kRuleWriterPluginName);
}

bool CAdvancedConfigurator::IsConfigSet() const {
    return RegistryGetInt(SectionKey(), kConfigSetName, 0) != 0;
}

bool CAdvancedConfigurator::SetConfigSet(bool set) {
    // A RegistrySetInt result of 0 is taken as success.
    return RegistrySetInt(SectionKey(), kConfigSetName, set ? 1 : 0) == 0;
}

std::string CAdvancedConfigurator::StartCommand() const {
    // An empty saved text falls back to the client's default command.
    const std::string saved = RegistryGetString(SectionKey(), m_runValueName, "");
    return saved.empty() ? DefaultStartCommand() : saved;
}

std::chrono::milliseconds CAdvancedConfigurator::StartDelay() const {
    // A client of several services needs a moment before its next start.
    return std::chrono::milliseconds(m_handledServices.find('|') != std::string::npos ? 1500 : 0);
}

// ---- Backup and restore ----

bool CAdvancedConfigurator::CopyValuesExactly(bool backup, const std::string& sourceKey,
                                              const std::string& destinationKey,
                                              const std::vector<std::string>& names) const {
    // Both keys may sit in different roots; the edits are queued on the destination path and
    // applied under the destination root.
    const RootedKeyPath source = SplitRootedKeyPath(sourceKey);
    const RootedKeyPath destination = SplitRootedKeyPath(destinationKey);
    // Each name ends up in exactly one of these two lists, unless a failed read stops the copy
    // first.
    std::vector<RegistryNamedValue> present;
    std::vector<std::string> missing;
    for (const auto& name : names) {
        std::optional<RegistryValue> value;
        if (!ReadValueOrAbsent(source.root, source.path, name, value))
            return false;
        if (value)
            present.push_back({name, std::move(*value)});
        else
            missing.push_back(name);
    }
    // Everything goes in one transaction: the destination never holds half a copy.
    std::vector<reg::RegistryEdit> edits;
    const auto set = [&](const std::string& name, RegistryValue value) {
        edits.push_back(
            {reg::RegistryEdit::Kind::SetValue, destination.path, name, std::move(value)});
    };
    const auto remove = [&](const std::string& name) {
        edits.push_back({reg::RegistryEdit::Kind::DeleteValue, destination.path, name, {}});
    };
    for (auto& value : present)
        set(value.name, std::move(value.value));
    // Example: names {A, B}, the client has A only. The backup sets A, deletes any older B, and
    // writes "B" as the absent list. A backup therefore always has at least one edit.
    if (backup) {
        // An older backup's value of a name that is absent now must not come back.
        for (const auto& name : missing)
            remove(name);
        set(kAbsentValuesName, TextValue(JoinNames(missing)));
    } else {
        // What the client did not have goes again. A name the backup knows nothing about is
        // left as it is.
        std::optional<RegistryValue> absentList;
        // The absent list is read from the source, which on a restore is the backup key.
        if (!ReadValueOrAbsent(source.root, source.path, kAbsentValuesName, absentList))
            return false;
        std::vector<std::string> absent;
        // The text is cut at its first zero, so the terminator written by TextValue is not taken
        // into the last name.
        if (absentList)
            absent = SplitNames(
                std::string(absentList->data.begin(),
                            std::find(absentList->data.begin(), absentList->data.end(), 0)));
        // With names {A, B, C}, a backup holding A and absent list "B": the restore sets A,
        // deletes B from the client and leaves C untouched.
        for (const auto& name : missing)
            if (std::find(absent.begin(), absent.end(), name) != absent.end())
                remove(name);
    }
    // A restore with nothing to change succeeds without touching the registry.
    return edits.empty() || reg::ApplyEdits(destination.root, edits) == RegStatus::Ok;
}

bool CAdvancedConfigurator::BackupClientSettings() {
    // When the settings are already rewritten, copying the client key now would overwrite the real
    // backup with the rewrite.
    if (IsConfigSet())
        return true; // the backup made before the rewrite is the client's own
    if (CopyClientSettings(true, m_clientKey, BackupKey()))
        return true;
    // Failing here makes Activate stop before anything of the client is changed.
    Environment().PostStatusLine("Cannot back up the settings of " + DisplayName() +
                                 "; the client is left as it is: " + reg::LastError());
    return false;
}

bool CAdvancedConfigurator::RestoreClientSettings() {
    if (!IsConfigSet())
        return true;
    // On failure "KrelConfigSet" stays set, so the next Deactivate or crash check tries again.
    if (!CopyClientSettings(false, BackupKey(), m_clientKey)) {
        Environment().PostStatusLine("Cannot restore the settings of " + DisplayName() + ": " +
                                     reg::LastError());
        return false;
    }
    return SetConfigSet(false);
}

// ---- Rules ----

bool CAdvancedConfigurator::WriteRedirectRules(const IMServiceNode& node, bool on,
                                               bool alsoPort443) {
    // One value per client holds the records of every node, concatenated in node order.
    std::vector<IMServiceNode> nodes = ActiveNodesBesides(node);
    if (on)
        nodes.push_back(node);
    std::vector<uint8_t> value;
    for (const auto& n : nodes) {
        // Why the rules cannot be written, for the status line.
        std::string why;
        const std::string server = ServiceList::GetLoginServer(n.service);
        // The split is at the last colon: "host:1863" gives host "host" and port 1863. A text
        // without a colon has an empty port, so it reads as 0 and is rejected.
        const std::size_t colon = server.rfind(':');
        const std::string host = colon == std::string::npos ? server : server.substr(0, colon);
        const std::string portText = colon == std::string::npos ? "" : server.substr(colon + 1);
        // At most five digits keeps stol from overflowing; 99999 passes this check and is then
        // rejected by the range test below.
        const long port = !portText.empty() && portText.size() <= 5 &&
                                  std::all_of(portText.begin(), portText.end(),
                                              [](char c) { return c >= '0' && c <= '9'; })
                              ? std::stol(portText)
                              : 0;
        uint32_t serverIp = 0;
        uint32_t listenerIp = 0;
        if (host.empty() || port <= 0 || port > 65535)
            why.append("the server \"")
                .append(server)
                .append("\" of the service ")
                .append(n.service)
                .append(" is not a host name and a port.");
        else if (!Environment().ResolveIPv4(host, serverIp))
            why.append("the server name \"").append(host).append("\" cannot be resolved.");
        else if (!Environment().ResolveIPv4(n.address, listenerIp))
            why.append("the listener address \"").append(n.address).append("\" is not valid.");
        // One node that cannot be written stops the whole write, and the value already stored
        // stays as it was.
        if (!why.empty()) {
            ReportRulesFailure(why);
            return false;
        }
        const auto records = redirect_rules::RedirectRecords(serverIp, static_cast<uint16_t>(port),
                                                             listenerIp, n.port, alsoPort443);
        value.insert(value.end(), records.begin(), records.end());
    }
    const std::string& name = RulesValueName();
    // With no node left, the value is deleted from the current user's rules key.
    if (value.empty())
        return DeleteValueIfPresent(HKEY_CURRENT_USER, kRedirectRulesPath, name);
    if (RegistrySetBinary(kRedirectRulesPath, name, value) == 0)
        return true;
    ReportRulesFailure(reg::LastError());
    return false;
}

void CAdvancedConfigurator::ReportRulesFailure(const std::string& why) {
    std::string line = "Cannot write the redirection rules of ";
    line.append(DisplayName()).append(": ").append(why);
    Environment().PostStatusLine(line);
}

// ---- Activation ----

bool CAdvancedConfigurator::PointClientAtListener(const IMServiceNode& node) {
    // Marked before the rewrite: whatever happens next, the backup is put back later.
    if (!SetConfigSet(true))
        return false;
    // On failure "KrelConfigSet" is already set, so the restore below puts the backup back and
    // clears it. Its result is ignored because false is returned either way.
    if (WriteClientSettings(node))
        return true;
    Environment().PostStatusLine("Cannot point " + DisplayName() +
                                 " at the proxy: " + reg::LastError());
    (void)RestoreClientSettings();
    return false;
}

bool CAdvancedConfigurator::Activate(IMServiceNode& node) {
    // The backup comes first, so both branches start from a saved copy of the client's settings.
    if (!BackupClientSettings())
        return false;
    const bool ruleWriter = IsRuleWriterPresent();
    // The restore undoes an earlier rewrite, such as when switching from rewritten settings to
    // rules.
    if (ruleWriter && UseAutoConfigurator()) {
        // The redirector sends the client to the listener: the client keeps its own settings.
        if (!RestoreClientSettings() || !ApplyRules(node, true))
            return false;
    } else {
        // Otherwise this node's rules are removed first, so the redirector does not also send the
        // client to the listener; a failure there does not stop the rewrite.
        if (ruleWriter)
            (void)ApplyRules(node, false);
        if (!PointClientAtListener(node))
            return false;
    }
    // This stops a running client and starts it again, or starts one that does not run when
    // "ClientStartedByKrel" is set.
    RestartClient(false, false);
    return true;
}

bool CAdvancedConfigurator::Deactivate(IMServiceNode& node) {
    // Both steps run even when the restore fails; the result is false when either failed.
    bool done = RestoreClientSettings();
    if (IsRuleWriterPresent())
        done = ApplyRules(node, false) && done;
    // With signingOut set, this class's RestartClient does nothing: the client reads its restored
    // settings at its next start.
    RestartClient(true, false);
    return done;
}

// ---- Restart ----

void CAdvancedConfigurator::SaveStartCommand(const std::string& programPath) {
    // The command is stored quoted, and a path containing a quote cannot be quoted.
    if (programPath.find('"') != std::string::npos)
        return; // no command line can hold it
    // A saved command naming the same program keeps its arguments; otherwise it is replaced by the
    // bare quoted path.
    const auto saved = SplitCommandLine(RegistryGetString(SectionKey(), m_runValueName, ""));
    if (saved && saved->front() == programPath)
        return;
    (void)RegistrySetString(SectionKey(), m_runValueName, "\"" + programPath + "\"");
}

void CAdvancedConfigurator::RestartClient(bool signingOut, bool startOnly) {
    if (signingOut)
        return;
    // One lookup serves both the command save and the stop decision; within AddService it reuses
    // what the caller found.
    const ClientProcessState state = LookForClient();
    if (state.count > 0 && !state.fullPath.empty())
        SaveStartCommand(state.fullPath);
    if (state.count > 0) {
        if (startOnly)
            return;
        // A client that could not be stopped is not started again, so no second instance is
        // started beside it.
        if (!StopRunningClient()) {
            Environment().PostStatusLine(DisplayName() +
                                         " could not be stopped; it is not started again.");
            return;
        }
    } else if (!ClientStartedByKrel()) {
        return;
    }
    StartClient(StartCommand(), StartDelay());
}

// ---- Autostart entry and hooks ----

void CAdvancedConfigurator::UpdateRunEntry() {
    const bool enabled = IsEnabled();
    // An installed, enabled client keeps its autostart command saved in the section. A disabled
    // one gets it back. An enabled client that is not installed is left alone.
    if (IsInstalled() && enabled) {
        SaveRunEntry(true);
        if (ClientStartedByKrel())
            DeleteRunEntry(); // the system starts the client itself
    } else if (!enabled) {
        SaveRunEntry(false);
    }
}

void CAdvancedConfigurator::OnStartupCheck(bool crashedLastTime) {
    // The installed flag is refreshed first because UpdateRunEntry reads it.
    m_installed = DetectInstalled();
    UpdateRunEntry();
    // After a crash the client may still point at a proxy that no longer runs. Put its own
    // settings back even when the configurator is switched off: a switched-off configurator
    // must not leave the client rewritten.
    if (crashedLastTime)
        (void)RestoreClientSettings();
}

void CAdvancedConfigurator::OnShutdown() {
    UpdateRunEntry();
}

void CAdvancedConfigurator::OnClientCheck() {
    // Re-detecting here picks up a client installed or removed while the program runs.
    m_installed = DetectInstalled();
    UpdateRunEntry();
}

void CAdvancedConfigurator::OnClientConnected(const std::string&, int) {
    UpdateRunEntry();
}

void CAdvancedConfigurator::CommitPendingChoices() {
    // Each pending choice is read once, so a panel change made during the commit is not half
    // taken; only changed values are written.
    const bool useAuto = m_pendingUseAutoConfigurator.load();
    const bool started = m_pendingClientStartedByKrel.load();
    if (useAuto != m_useAutoConfigurator.load()) {
        m_useAutoConfigurator = useAuto;
        RegistrySetInt(SectionKey(), kUseAutoConfiguratorName, useAuto ? 1 : 0);
    }
    if (started != m_clientStartedByKrel.load()) {
        m_clientStartedByKrel = started;
        RegistrySetInt(SectionKey(), kClientStartedByKrelName, started ? 1 : 0);
    }
}

void CAdvancedConfigurator::SetEnabled(bool enabled) {
    if (enabled && IsEnabled()) {
        // Disabling deactivates every active node under the old mode (restoring settings or
        // removing rules), then enabling activates every handled node under the new one.
        if (m_pendingUseAutoConfigurator.load() != UseAutoConfigurator()) {
            // Settings or rules: undo the one, then do the other.
            CAbstractIMClientConfigurator::SetEnabled(false);
            CommitPendingChoices();
            CAbstractIMClientConfigurator::SetEnabled(true);
        } else if (m_pendingClientStartedByKrel.load() != ClientStartedByKrel()) {
            CommitPendingChoices();
            CAbstractIMClientConfigurator::SetEnabled(true);
            // The nodes are left as they are; startOnly starts a client that does not run and
            // leaves a running one alone.
            RestartClient(false, true);
        } else {
            CAbstractIMClientConfigurator::SetEnabled(true);
        }
    } else {
        // Committing before the base call makes an activation on enable use the new choices.
        CommitPendingChoices();
        CAbstractIMClientConfigurator::SetEnabled(enabled);
    }
    // The autostart entry follows the state just set.
    UpdateRunEntry();
}

} // namespace krel
