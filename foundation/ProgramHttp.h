#pragma once

// The program's HTTP GET, for the update check and for "http://" sources (language packs and
// other XML documents). HttpGet asks one server for one path with the program's Accept header
// and a user agent, follows at most one redirection (301, 302, 303 to an "http://" location)
// and answers the HTTP status, or 0 when no answer came (no connection, a time-out, a body over
// its cap, a redirection without a usable location). On 200 the buffer holds the body; on any
// other status it is empty.
//
// Requests go through the HTTP proxy of the connection settings when the program uses its own
// settings and names one, else through the proxy of the environment (http_proxy, all_proxy).

#include "platform/HttpSession.h"

#include <cstddef>
#include <string>
#include <vector>

namespace krel {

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

// An "http://" XML source (a language pack, a document) as the program reads it: HttpGet with
// the program's options, the body capped at maxBytes; false unless the answer is 200.
[[nodiscard]] bool FetchXMLSource(const std::string& url, std::size_t maxBytes, std::string& body);

} // namespace krel
