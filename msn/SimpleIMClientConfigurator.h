#pragma once

#include "msn/AdvancedConfigurator.h"

namespace krel {

// A client of several services whose own settings are left alone: only the redirector's rules
// send it to the listener, and it is restarted so that it connects anew. It counts as
// installed always. Its start command is kept in the section value named like the section.
class CSimpleIMClientConfigurator : public CAdvancedConfigurator {
public:
    // The services every listed client handles, and the listener kind it uses.
    static constexpr const char* kHandledServices = "MSN|Yahoo|ICQ/AIM|Jabber";
    static constexpr int kSocksKind = 1;
    // A stop command that means the client cannot be stopped from outside: the user is asked
    // to restart it.
    static constexpr int kCannotStop = -2;
    // A stop command that means: close the client's windows.
    static constexpr int kCloseWindows = -1;

    // stopCommand: the client's own exit command, kCloseWindows or kCannotStop; on this system
    // every stoppable client is asked to close with the end signal. stopWait: how long it may
    // take. alsoPort443: its rules also send port 443 to the listener.
    CSimpleIMClientConfigurator(const std::string& section, std::string displayName,
                                std::string executable, std::string defaultPath, int stopCommand,
                                std::chrono::milliseconds stopWait, bool alsoPort443,
                                CConfiguratorEnvironment* environment = nullptr);

    int StopCommand() const { return m_stopCommand; }
    std::chrono::milliseconds StopWait() const { return m_stopWait; }
    bool AlsoPort443() const { return m_alsoPort443; }

protected:
    bool CopyClientSettings(bool, const std::string&, const std::string&) override { return true; }
    void SaveRunEntry(bool) override {}
    void DeleteRunEntry() override {}
    bool WriteClientSettings(const IMServiceNode&) override { return true; }
    bool ApplyRules(const IMServiceNode& node, bool on) override;
    bool StopRunningClient() override;
    std::string DefaultStartCommand() const override;
    // As the base, except that a client that does not run, has no start command but the
    // built-in one and whose default program is not on this machine is not started: it is
    // simply not installed here, and a failed start would be reported at every start.
    void RestartClient(bool signingOut, bool startOnly) override;

private:
    std::string m_defaultPath;
    int m_stopCommand;
    std::chrono::milliseconds m_stopWait;
    bool m_alsoPort443;
};

} // namespace krel
