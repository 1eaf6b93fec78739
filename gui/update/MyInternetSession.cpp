#include "gui/update/MyInternetSession.h"

#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/ProgramVersion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "platform/AsciiCase.h"
#include "platform/SecureWipe.h"
#include "platform/Socket.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace krel {

std::string UpdateCheckPath() {
    const std::string edition = AsciiLowered(kEditionText);
    const std::string version = PercentEncode(kLongVersionText);
    // The lowered edition and the encoded version fill the path text's two placeholders, in that
    // order.
    return FormatText(kTextUpdatePath, edition.c_str(), version.c_str());
}

void PostUpdateResultToMainWindow(int status, std::string body) {
    PostUpdateCheckResult(status, std::move(body));
}

CMyInternetSession::CMyInternetSession()
    : m_host(Text(kTextUpdateServer)), m_cancel(std::make_unique<CWakeEvent>()) {}

CMyInternetSession::CMyInternetSession(HttpSessionOptions options) : CMyInternetSession() {
    m_options = std::move(options);
}

CMyInternetSession::~CMyInternetSession() {
    m_cancel->Signal();
    if (m_worker.joinable())
        m_worker.join();
}

void CMyInternetSession::SetOwnerWindow(ResultSink owner) {
    m_owner = std::move(owner);
}

void CMyInternetSession::SetServer(std::string host, int port) {
    m_host = std::move(host);
    m_port = port;
}

bool CMyInternetSession::StartUpdateCheck() {
    // exchange sets the flag and returns its old value in one step, so of two concurrent callers
    // only one starts a check.
    if (m_busy.exchange(true))
        return false;
    // The previous check has ended (it cleared the busy flag); its thread is collected here.
    if (m_worker.joinable())
        m_worker.join();
    // Host, port, owner and options are copied into the thread, so a later SetServer or
    // SetOwnerWindow affects only the next check.
    m_worker = std::thread(&CMyInternetSession::RunCheck, this, m_host, m_port, m_owner,
                           m_options ? *m_options : ProgramHttpOptions());
    return true;
}

void CMyInternetSession::RunCheck(const std::string& host, int port, const ResultSink& owner,
                                  HttpSessionOptions options) {
    std::string body;
    const int status =
        HttpGet(kUpdateAgent, host, port, UpdateCheckPath(), body, options, {m_cancel->Fd()});
    SecureWipeText(options.proxyPassword);
    // A check cancelled by the destructor drops its result instead of calling an owner that may be
    // going away.
    if (owner && !m_cancel->IsSignalled())
        owner(status, std::move(body));
    m_busy.store(false);
}

int CMyInternetSession::GetUrl(const std::string& agent, const std::string& url,
                               std::string& buffer, const HttpSessionOptions& options) {
    buffer.clear();
    if (url.empty())
        return 401;
    HttpUrlParts parts;
    if (!SplitHttpUrl(url, parts))
        return 0;
    return HttpGet(agent, parts.host, parts.port, parts.path, buffer, options);
}

} // namespace krel
