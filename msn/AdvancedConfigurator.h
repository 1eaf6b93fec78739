#pragma once

#include "msn/AbstractIMClientConfigurator.h"
#include "platform/Registry.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace krel {

// A configurator of one named client. While one of the client's listeners runs, it keeps a
// backup of the client's own connection settings and rewrites them to point at the listener
// (or, where the companion redirector's plug-in is loaded and the user wants it, writes the
// redirector's rules for the client instead), keeps the client's autostart entry, and restarts
// the client so that it takes the change. When the listener goes away, or the configurator is
// switched off, the backup is put back exactly: values the client did not have are deleted.
//
// Section values besides "Enabled": "KrelConfigSet" (the client's settings are rewritten now
// and a backup exists; default 0), "ClientStartedByKrel" (default 1), "UseAutoConfigurator"
// (default 1), and a text named like the client's autostart entry that holds the saved
// autostart command, which is also the client's start command. The backup lives in the
// section's subkey "Settings backup".
class CAdvancedConfigurator : public CAbstractIMClientConfigurator {
public:
    static constexpr const char* kBackupKeyName = "Settings backup";
    // Backup value listing, separated by "|", the client's values that were absent.
    static constexpr const char* kAbsentValuesName = "AbsentValues";
    // The plug-in whose presence means that the redirector is there to read the rules.
    static constexpr const char* kRuleWriterPluginName = "Client AutoConfigurator";

    // handledServices: service names separated by "|"; handledKind: the listener kind used.
    // clientKey: the client's own settings key (a leading "HKLM\" selects the administrator's
    // hive), empty for a client without one. runValueName names the autostart entry and the
    // saved start command.
    CAdvancedConfigurator(std::string section, std::string displayName, std::string executable,
                          std::string runValueName, std::string handledServices, int handledKind,
                          std::string clientKey, CConfiguratorEnvironment* environment);

    bool IsHandledService(const std::string& service, int kind) const override;
    bool Activate(IMServiceNode& node) override;
    bool Deactivate(IMServiceNode& node) override;
    // Each hook brings the autostart entry up to date; after a run that did not end cleanly the
    // start-up check also puts back the client's settings that are still rewritten.
    void OnStartupCheck(bool crashedLastTime) override;
    void OnShutdown() override;
    void OnClientCheck() override;
    void OnClientConnected(const std::string& service, int kind) override;
    // Staying on with a changed "UseAutoConfigurator" re-activates every node; with a changed
    // "ClientStartedByKrel" the client is started when it does not run. The panel's choices
    // become current here.
    void SetEnabled(bool enabled) override;

    // ---- For the client's settings panel ----
    bool UseAutoConfigurator() const { return m_useAutoConfigurator.load(); }
    bool ClientStartedByKrel() const { return m_clientStartedByKrel.load(); }
    // The panel's choices; they take effect with the next SetEnabled.
    void SetPendingUseAutoConfigurator(bool on) { m_pendingUseAutoConfigurator.store(on); }
    void SetPendingClientStartedByKrel(bool on) { m_pendingClientStartedByKrel.store(on); }
    // Rules are written only when this holds: rule writing is allowed and the redirector's
    // plug-in is loaded.
    bool IsRuleWriterPresent() const;
    // "KrelConfigSet".
    bool IsConfigSet() const;
    const std::string& HandledServices() const { return m_handledServices; }
    const std::string& ClientKey() const { return m_clientKey; }
    std::string BackupKey() const { return SectionKey() + "\\" + kBackupKeyName; }
    // The saved start command, else the client's default one.
    std::string StartCommand() const;

protected:
    // Copies the client's settings between the client key and the backup key, exactly: a
    // backup records the values that were absent, and a restore deletes them. False when a
    // registry operation failed.
    virtual bool CopyClientSettings(bool backup, const std::string& sourceKey,
                                    const std::string& destinationKey) = 0;
    // Keeps the client's autostart command in the section (backup), or puts it back (restore).
    virtual void SaveRunEntry(bool backup) = 0;
    virtual void DeleteRunEntry() = 0;
    // Points the client at the node's listener; false when nothing could be written.
    virtual bool WriteClientSettings(const IMServiceNode& node) = 0;
    // Writes (on) or removes (off) the node's redirection rules; false with a message in the
    // status log when they cannot be written.
    virtual bool ApplyRules(const IMServiceNode& node, bool on) = 0;
    // Stops a running client and starts it again with its start command (unless startOnly);
    // starts a client that does not run when "ClientStartedByKrel" is set. Nothing when signing
    // out: the client keeps running and finds its own settings at its next start.
    virtual void RestartClient(bool signingOut, bool startOnly);
    // Ends the running client; false when it cannot be ended (then it is not started again).
    virtual bool StopRunningClient() = 0;
    virtual std::string DefaultStartCommand() const = 0;
    // Whether the client is on this machine.
    virtual bool DetectInstalled() const { return true; }

    // The copy of CopyClientSettings over the given value names.
    bool CopyValuesExactly(bool backup, const std::string& sourceKey,
                           const std::string& destinationKey,
                           const std::vector<std::string>& names) const;
    // Rewrites the client's rules value from the records of every active node (this node
    // included when on, left out when off); deletes it when no node remains.
    bool WriteRedirectRules(const IMServiceNode& node, bool on, bool alsoPort443);
    // "Cannot write the redirection rules of <client>: <why>" on the status line.
    void ReportRulesFailure(const std::string& why);
    // Backs up the client's settings unless they are rewritten now.
    bool BackupClientSettings();
    // Puts the backup back when the client's settings are rewritten now.
    bool RestoreClientSettings();
    bool SetConfigSet(bool set);
    // Marks the settings as rewritten and points the client at the listener; on failure the
    // backup is put back and false returned.
    bool PointClientAtListener(const IMServiceNode& node);
    void UpdateRunEntry();
    const std::string& RunValueName() const { return m_runValueName; }
    std::chrono::milliseconds StartDelay() const;

private:
    // Remembers the running client's program as its start command; a saved command of the same
    // program keeps its arguments.
    void SaveStartCommand(const std::string& programPath);
    void CommitPendingChoices();

    std::string m_handledServices;
    int m_handledKind;
    std::string m_clientKey;
    std::string m_runValueName;
    std::atomic<bool> m_useAutoConfigurator{true};
    std::atomic<bool> m_clientStartedByKrel{true};
    std::atomic<bool> m_pendingUseAutoConfigurator{true};
    std::atomic<bool> m_pendingClientStartedByKrel{true};
};

// A key text with an optional leading "HKLM\" (the administrator's hive) split into its root
// and path.
struct RootedKeyPath {
    HKey root;
    std::string path;
};
RootedKeyPath SplitRootedKeyPath(const std::string& key);

} // namespace krel
