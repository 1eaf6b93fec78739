#include "foundation/ProgramHttp.h"

#include "foundation/ConfigManager.h"
#include "foundation/Utilities.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace krel {

namespace {

bool StartsWithHttp(std::string_view url) {
    // At least 8 characters, so that something follows the 7-character scheme.
    return url.size() >= 8 && NamesEqual(url.substr(0, 7), "http://");
}

// The value of the first "Location" header line of a raw header block, without its line end;
// empty when there is none.
std::string FindLocation(std::string_view headers) {
    // The colon is part of the name, so a header such as "Location-Foo" does not match.
    constexpr std::string_view kName = "Location:";
    size_t lineStart = 0;
    while (lineStart < headers.size()) {
        size_t lineEnd = headers.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = headers.size();
        std::string_view line = headers.substr(lineStart, lineEnd - lineStart);
        // Removes the '\r' of a CRLF line end, so that it cannot end up in the value.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() >= kName.size() && NamesEqual(line.substr(0, kName.size()), kName))
            return std::string(TrimBlanks(line.substr(kName.size())));
        lineStart = lineEnd + 1;
    }
    return {};
}

std::string RequestUrl(const std::string& host, int port, const std::string& path) {
    return "http://" + host + ":" + std::to_string(port) + (path.empty() ? "/" : path);
}

} // namespace

HttpSessionOptions ProgramHttpOptions() {
    HttpSessionOptions options;
    options.timeoutSeconds = kHttpGetTimeoutSeconds;
    options.maxBodyBytes = kHttpGetMaxBody;
    // An explicit proxy is set only when the global setting is 1, the proxy type is HTTP and a
    // name is set; otherwise the options keep their default proxy mode.
    if (UseGlobalProxySettings() == 1 &&
        GetProxyType() == static_cast<int>(GlobalProxyKind::HTTP) && !GetHTTPProxyName().empty()) {
        options.proxyMode = HttpProxyMode::Explicit;
        options.proxyHost = GetHTTPProxyName();
        options.proxyPort = GetHTTPProxyPort();
        options.proxyUser = GetHTTPProxyUser();
        // A password is passed only together with a user name.
        if (!options.proxyUser.empty())
            options.proxyPassword = GetHTTPProxyPass();
    }
    return options;
}

bool SplitHttpUrl(const std::string& url, HttpUrlParts& parts) {
    // Reset first, so that a false return leaves default parts rather than earlier ones.
    parts = HttpUrlParts{};
    if (!StartsWithHttp(url))
        return false;
    const std::string rest = url.substr(7);
    const size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    parts.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        // At most 5 digits keeps stoi from overflowing before the range check, e.g. "host:99999"
        // fails that check and "host:" fails here.
        const std::string digits = host.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; }))
            return false;
        parts.port = std::stoi(digits);
        if (parts.port < 1 || parts.port > 65535)
            return false;
        host.resize(colon);
    }
    // A host is a name or an address: no blanks, controls or characters of a URL's other parts.
    if (host.empty() || host.find_first_of(" \t\r\n?#@\\") != std::string::npos)
        return false;
    // The path may not hold blanks or line ends.
    if (parts.path.find_first_of(" \t\r\n") != std::string::npos)
        return false;
    parts.host = std::move(host);
    return true;
}

int HttpGet(const std::string& agent, const std::string& host, int port, const std::string& path,
            std::string& buffer, const HttpSessionOptions& options,
            const std::vector<int>& cancelFds) {
    buffer.clear();
    CHttpSession session(options);
    const std::vector<std::string> headers{kHttpGetAcceptHeader, "User-Agent: " + agent};
    HttpResponse response;
    // A failed request, including one cancelled through cancelFds, gives 0 with an empty buffer.
    if (!session.Perform("GET", RequestUrl(host, port, path), headers, {}, response, cancelFds))
        return 0;
    // 401 is returned before any redirection is considered, and the buffer stays empty.
    if (response.status == 401)
        return 401;
    if (response.status >= 301 && response.status <= 303) {
        // One redirection is followed; what the second server answers is the result.
        HttpUrlParts target;
        if (!SplitHttpUrl(FindLocation(response.rawHeaders), target))
            return 0;
        // The second answer replaces the first; if it is itself a redirection, its status is
        // returned as it is and the buffer stays empty.
        if (!session.Perform("GET", RequestUrl(target.host, target.port, target.path), headers, {},
                             response, cancelFds))
            return 0;
    }
    // Only a 200 fills the buffer; any other status leaves it empty from the clear at the start.
    if (response.status == 200)
        buffer = std::move(response.body);
    return response.status;
}

bool FetchXMLSource(const std::string& url, std::size_t maxBytes, std::string& body) {
    body.clear();
    HttpUrlParts parts;
    if (!SplitHttpUrl(url, parts))
        return false;
    HttpSessionOptions options = ProgramHttpOptions();
    // The caller's cap replaces the default cap of 1 MiB.
    options.maxBodyBytes = maxBytes;
    // A redirection counts only when the second server answers 200.
    return HttpGet(kUpdateAgent, parts.host, parts.port, parts.path, body, options) == 200;
}

} // namespace krel
