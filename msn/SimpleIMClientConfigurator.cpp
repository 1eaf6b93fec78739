/*
 * Carries out the listed clients' configurator on top of CAdvancedConfigurator. Client settings,
 * run entries and backups stay as they are, and only redirect rules are written, with port 443 as
 * well when asked. Stopping follows the stop command: either a notice to the user, or a request, a
 * wait and then termination.
 */
#include "msn/SimpleIMClientConfigurator.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"

namespace krel {
namespace {

constexpr std::chrono::milliseconds kStopStep{500};

} // namespace

CSimpleIMClientConfigurator::CSimpleIMClientConfigurator(
    const std::string& section, std::string displayName, std::string executable,
    std::string defaultPath, int stopCommand, std::chrono::milliseconds stopWait, bool alsoPort443,
    CConfiguratorEnvironment* environment)
    : CAdvancedConfigurator(section, std::move(displayName), std::move(executable), section,
                            kHandledServices, kSocksKind, {}, environment),
      m_defaultPath(std::move(defaultPath)), m_stopCommand(stopCommand), m_stopWait(stopWait),
      m_alsoPort443(alsoPort443) {}

bool CSimpleIMClientConfigurator::ApplyRules(const IMServiceNode& node, bool on) {
    return WriteRedirectRules(node, on, m_alsoPort443);
}

std::string CSimpleIMClientConfigurator::DefaultStartCommand() const {
    // The default is a path, which may hold blanks.
    return "\"" + m_defaultPath + "\"";
}

void CSimpleIMClientConfigurator::RestartClient(bool signingOut, bool startOnly) {
    // A start command of the user's own, or one saved from the running client, is still tried,
    // and its failure reported.
    if (!signingOut && StartCommand() == DefaultStartCommand() && LookForClient().count == 0 &&
        !Environment().ProgramExists(m_defaultPath))
        return;
    CAdvancedConfigurator::RestartClient(signingOut, startOnly);
}

bool CSimpleIMClientConfigurator::StopRunningClient() {
    // Returning false tells the caller the client was not stopped; only the notice is shown, and
    // no start follows.
    if (m_stopCommand == kCannotStop) {
        Environment().ShowInformation(FormatText(kTextExitAndRestartClient, DisplayName().c_str()),
                                      Text(kTextAppTitle));
        return false;
    }
    Environment().AskClientToStop(RulesValueName());
    // The request gets the whole stop wait; only after it runs out is the client ended by force.
    if (WaitForClientEnd(m_stopWait, kStopStep))
        return true;
    return TerminateClient();
}

} // namespace krel
