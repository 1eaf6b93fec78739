#pragma once

// The update check, on the program's HTTP GET (foundation/ProgramHttp.h).
//
// CMyInternetSession runs the update check on a worker thread of its own: it asks the update
// server (text 324) for the path of text 323, made from the edition and the program's long
// version, and hands the status and the body to its owner (the main window, through the glue's
// update-check result). One check runs at a time; destroying the object cancels a running
// request and waits for its worker.

#include "foundation/ProgramHttp.h"
#include "platform/HttpSession.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace krel {

class CWakeEvent;

// The path the update check asks for: text 323 with the edition in lower case and the long
// version text, percent-encoded (its blanks would otherwise break the request line).
[[nodiscard]] std::string UpdateCheckPath();

class CMyInternetSession {
public:
    // Where the result goes: the HTTP status (0: no answer) and the body.
    using ResultSink = std::function<void(int status, std::string body)>;

    // Each check reads the program's options (ProgramHttpOptions) as they are when it starts,
    // so a proxy set in the settings meanwhile applies to the next check.
    CMyInternetSession();
    // Every check with these options.
    explicit CMyInternetSession(HttpSessionOptions options);
    ~CMyInternetSession();
    CMyInternetSession(const CMyInternetSession&) = delete;
    CMyInternetSession& operator=(const CMyInternetSession&) = delete;

    // The owner that receives the result; none: the result is dropped. Set it before a check.
    void SetOwnerWindow(ResultSink owner);
    // The update server (text 324, port 80 unless set here).
    void SetServer(std::string host, int port);

    // Starts a check on the worker; false while one is running.
    bool StartUpdateCheck();
    [[nodiscard]] bool IsBusy() const { return m_busy.load(); }

    // GET of an "http://" URL; 401 for an empty URL (without any request), 0 for a URL of
    // any other scheme.
    [[nodiscard]] static int GetUrl(const std::string& agent, const std::string& url,
                                    std::string& buffer,
                                    const HttpSessionOptions& options = ProgramHttpOptions());

private:
    void RunCheck(const std::string& host, int port, const ResultSink& owner,
                  HttpSessionOptions options);

    std::optional<HttpSessionOptions> m_options;
    std::string m_host;
    int m_port = 80;
    ResultSink m_owner;
    std::unique_ptr<CWakeEvent> m_cancel;
    std::atomic<bool> m_busy{false};
    std::thread m_worker;
};

// The owner of the program's checks: posts the result to the main window through the glue.
void PostUpdateResultToMainWindow(int status, std::string body);

} // namespace krel
