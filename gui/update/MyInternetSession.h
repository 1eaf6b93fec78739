#pragma once

// The program's HTTP GET and the update check. HttpGet asks one server for one path with the
// program's Accept header and a user agent, follows at most one redirection (301, 302, 303 to
// an "http://" location) and answers the HTTP status, or 0 when no answer came (no connection,
// a time-out, a body over 1 MiB, a redirection without a usable location). On 200 the buffer
// holds the body; on any other status it is empty.
//
// CMyInternetSession runs the update check on a worker thread of its own: it asks the update
// server (text 324) for the path of text 323, made from the edition and the program's long
// version, and hands the status and the body to its owner (the main window, through the glue's
// update-check result). One check runs at a time; destroying the object cancels a running
// request and waits for its worker.
//
// Requests go through the HTTP proxy of the connection settings when the program uses its own
// settings and names one, else through the proxy of the environment (http_proxy, all_proxy).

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

inline constexpr const char* kUpdateAgent = "Updater/1.1";
inline constexpr const char* kHttpGetAcceptHeader =
    "Accept: audio/x-aiff, audio/basic, audio/midi, audio/mpeg, audio/wav, image/jpeg, "
    "image/gif, image/jpg, image/png, image/mng, image/bmp, text/plain, text/html, text/htm";
inline constexpr int kHttpGetTimeoutSeconds = 30;
inline constexpr size_t kHttpGetMaxBody = size_t{1} << 20;

// The options of the program's HTTP requests: the proxy as above, 30 s time-outs, bodies and
// headers capped.
[[nodiscard]] HttpSessionOptions ProgramHttpOptions();

// An "http://" URL (at least 8 characters, the scheme in any letter case) split into host,
// port (decimal after a ":" in the host, else 80) and path (from the first "/" on, else "/").
struct HttpUrlParts {
    std::string host;
    int port = 80;
    std::string path;
};
// False for any other scheme, an empty host or a port that is not a number from 1 to 65535.
[[nodiscard]] bool SplitHttpUrl(const std::string& url, HttpUrlParts& parts);

// One GET as described at the top. cancelFds: descriptors whose readability ends the request
// (then 0).
[[nodiscard]] int HttpGet(const std::string& agent, const std::string& host, int port,
                          const std::string& path, std::string& buffer,
                          const HttpSessionOptions& options = ProgramHttpOptions(),
                          const std::vector<int>& cancelFds = {});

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
