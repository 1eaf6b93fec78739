#include "platform/HttpSession.h"

#include "platform/SecureWipe.h"
#include "platform/SharedLibrary.h"

#include <curl/curl.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace krel {
namespace {

// Longest wait of one round of the transfer loop; the loop checks the cancel descriptors after
// every round and the library's own time-outs end a stalled transfer.
constexpr int kPollRoundMs = 1000;

// libcurl's functions, found when the first request is made: a program that makes no HTTP
// request never maps libcurl and the two dozen libraries it brings (the header gives only its
// types and constants).
struct CurlApi {
    std::unique_ptr<CSharedLibrary> library;
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
};

// The loaded library, initialised once; null when it cannot be loaded or lacks a function.
const CurlApi* Curl() {
    static const std::unique_ptr<const CurlApi> api = [] {
        auto curl = CSharedLibrary::LoadFunctionTable<CurlApi>(
            "libcurl.so.4", [](CurlApi& curl, const auto& find) {
                find(curl.global_init, "curl_global_init");
                find(curl.easy_init, "curl_easy_init");
                find(curl.easy_cleanup, "curl_easy_cleanup");
                find(curl.easy_setopt, "curl_easy_setopt");
                find(curl.easy_getinfo, "curl_easy_getinfo");
                find(curl.easy_strerror, "curl_easy_strerror");
                find(curl.slist_append, "curl_slist_append");
                find(curl.slist_free_all, "curl_slist_free_all");
                find(curl.multi_init, "curl_multi_init");
                find(curl.multi_cleanup, "curl_multi_cleanup");
                find(curl.multi_add_handle, "curl_multi_add_handle");
                find(curl.multi_remove_handle, "curl_multi_remove_handle");
                find(curl.multi_perform, "curl_multi_perform");
                find(curl.multi_poll, "curl_multi_poll");
                find(curl.multi_info_read, "curl_multi_info_read");
            });
        if (curl && curl->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return std::unique_ptr<const CurlApi>();
        return std::unique_ptr<const CurlApi>(std::move(curl));
    }();
    return api.get();
}

// What the callbacks collect during one request.
struct Collector {
    HttpResponse* response = nullptr;
    size_t maxBody = 0;
    size_t maxHeaders = 0;
    size_t headerBytes = 0;
    bool tooLarge = false;
    bool folded = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Collector*>(user);
    const size_t n = size * count;
    if (c->response->body.size() + n > c->maxBody) {
        c->tooLarge = true;
        return 0; // the library ends the transfer with a write error
    }
    c->response->body.append(data, n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Collector*>(user);
    const size_t n = size * count;
    c->headerBytes += n;
    if (c->headerBytes > c->maxHeaders) {
        c->tooLarge = true;
        return 0;
    }
    // A header line that continues the one before it: the answer is refused.
    if (n > 0 && (data[0] == ' ' || data[0] == '\t')) {
        c->folded = true;
        return 0;
    }
    // Each response (an interim "100 Continue", a proxy's 407 before its authenticated answer)
    // starts with its status line; only the last one's block is kept.
    if (n >= 5 && std::string_view(data, 5) == "HTTP/")
        c->response->rawHeaders.clear();
    c->response->rawHeaders.append(data, n);
    return n;
}

} // namespace

// The multi handle holds the connection cache, so the open connections outlive each request's
// own transfer handle.
struct CHttpSession::Handles {
    CURLM* multi = nullptr;
    ~Handles() {
        if (multi)
            Curl()->multi_cleanup(multi);
    }
};

namespace {
// One request's transfer handle, cleaned up (after it left the multi handle) when it goes.
struct EasyHandle {
    CURL* easy = Curl()->easy_init();
    ~EasyHandle() {
        if (easy)
            Curl()->easy_cleanup(easy);
    }
    EasyHandle() = default;
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;
};
} // namespace

CHttpSession::CHttpSession(HttpSessionOptions options)
    : m_options(std::move(options)), m_handles(std::make_unique<Handles>()) {}

CHttpSession::~CHttpSession() {
    m_handles.reset();
    SecureWipeText(m_options.proxyPassword);
}

bool CHttpSession::Fail(HttpFailure failure, std::string why) {
    m_failure = failure;
    m_error = std::move(why);
    return false;
}

bool CHttpSession::Perform(const std::string& method, const std::string& url,
                           const std::vector<std::string>& headers, const std::string& body,
                           HttpResponse& response, const std::vector<int>& cancelFds) {
    m_failure = HttpFailure::None;
    m_error.clear();
    response = HttpResponse{};
    // What the transfer handle points at is made before it, so that it outlives the handle.
    char errorText[CURL_ERROR_SIZE] = {};
    Collector collector{&response, m_options.maxBodyBytes, m_options.maxHeaderBytes, 0, false,
                        false};
    const CurlApi* const curl = Curl();
    if (curl == nullptr)
        return Fail(HttpFailure::Transport, "the HTTP library (libcurl) could not be loaded");
    // The connection cache, made with the session's first request.
    if (m_handles->multi == nullptr)
        m_handles->multi = curl->multi_init();
    // A fresh transfer handle: the library keeps the headers of an answer on the handle, and a
    // handle used again (even after curl_easy_reset) lets a folded header line at the start of
    // the next answer reach a header that the previous one freed. The open connections stay in
    // the multi handle's cache.
    const EasyHandle transfer;
    CURL* easy = transfer.easy;
    CURLM* multi = m_handles->multi;
    if (easy == nullptr || multi == nullptr)
        return Fail(HttpFailure::Transport, "the HTTP library could not be initialised");
    curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl->easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Whatever encoding the caller's Accept-Encoding announces is decoded here; the cap
    // applies to the decoded body.
    curl->easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_options.timeoutSeconds));
    curl->easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl->easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_options.timeoutSeconds));
    if (m_options.requestLimitSeconds > 0)
        curl->easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(m_options.requestLimitSeconds));
    curl->easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                      static_cast<curl_off_t>(m_options.maxBodyBytes));
    curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl->easy_setopt(easy, CURLOPT_WRITEDATA, &collector);
    curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl->easy_setopt(easy, CURLOPT_HEADERDATA, &collector);

    std::string proxy;
    switch (m_options.proxyMode) {
    case HttpProxyMode::Environment:
        break; // the library reads http_proxy, all_proxy and no_proxy itself
    case HttpProxyMode::Explicit:
        proxy = "http://" + m_options.proxyHost + ":" + std::to_string(m_options.proxyPort);
        curl->easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
        curl->easy_setopt(easy, CURLOPT_NOPROXY, "");
        break;
    case HttpProxyMode::None:
        curl->easy_setopt(easy, CURLOPT_PROXY, "");
        break;
    }
    if (!m_options.proxyUser.empty()) {
        curl->easy_setopt(easy, CURLOPT_PROXYUSERNAME, m_options.proxyUser.c_str());
        curl->easy_setopt(easy, CURLOPT_PROXYPASSWORD, m_options.proxyPassword.c_str());
        curl->easy_setopt(easy, CURLOPT_PROXYAUTH,
                          static_cast<long>(CURLAUTH_BASIC | CURLAUTH_NTLM | CURLAUTH_DIGEST));
    }

    if (method == "GET") {
        curl->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (method == "POST" || method == "PUT") {
            curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(body.size()));
            curl->easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        }
        if (method != "POST")
            curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_slist* list = nullptr;
    for (const auto& line : headers)
        list = curl->slist_append(list, line.c_str());
    list = curl->slist_append(list, "Expect:");
    curl->easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    struct ListOwner {
        curl_slist* list;
        decltype(CurlApi::slist_free_all) free;
        ~ListOwner() { free(list); }
    } owner{list, curl->slist_free_all};

    if (curl->multi_add_handle(multi, easy) != CURLM_OK)
        return Fail(HttpFailure::Transport, "the HTTP request could not be started");
    std::vector<curl_waitfd> extra;
    for (int fd : cancelFds) {
        if (fd >= 0)
            extra.push_back({fd, CURL_WAIT_POLLIN, 0});
    }
    bool cancelled = false;
    int running = 1;
    while (true) {
        if (curl->multi_perform(multi, &running) != CURLM_OK || running == 0)
            break;
        for (auto& e : extra)
            e.revents = 0;
        curl->multi_poll(multi, extra.data(), static_cast<unsigned>(extra.size()), kPollRoundMs,
                         nullptr);
        for (const auto& e : extra) {
            if (e.revents != 0)
                cancelled = true;
        }
        if (cancelled)
            break;
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    int left = 0;
    while (CURLMsg* message = curl->multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            result = message->data.result;
            finished = true;
        }
    }
    long connects = 0;
    curl->easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    m_connections += connects;
    // Removing an unfinished transfer closes its connection.
    curl->multi_remove_handle(multi, easy);

    if (cancelled && !finished)
        return Fail(HttpFailure::Cancelled, "the request was cancelled");
    if (!finished)
        return Fail(HttpFailure::Transport, "the HTTP request ended without a result");
    if (collector.folded)
        return Fail(HttpFailure::Malformed, "the answer has a folded header line");
    if (collector.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return Fail(HttpFailure::TooLarge, "the response is larger than allowed");
    if (result == CURLE_OPERATION_TIMEDOUT)
        return Fail(HttpFailure::TimedOut,
                    "the HTTP request timed out" +
                        (errorText[0] != '\0' ? ": " + std::string(errorText) : std::string()));
    if (result != CURLE_OK)
        return Fail(HttpFailure::Transport,
                    errorText[0] != '\0' ? std::string(errorText) : curl->easy_strerror(result));
    long status = 0;
    curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return true;
}

} // namespace krel
