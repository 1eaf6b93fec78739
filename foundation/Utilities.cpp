/*
 * Text helpers (percent encoding, whitespace escaping, splitting name lists, dropping file-name
 * characters), folder-placeholder expansion and tree deletion, proxy detection from the
 * environment, and capped loading of bitmap bytes. The functions share no state. GetSystemProxy
 * reads the variables through Env and hands them to ParseSystemProxy, which tries each one with
 * ParseProxyUrl. DeleteDirectoryTree expands "%APPDATA%" before it deletes anything.
 */
#include "foundation/Utilities.h"

#include "platform/AsciiCase.h"
#include "platform/FileTree.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace krel {

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three bytes per input byte is the worst case, reached when every byte is encoded.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += ch;
        } else {
            out += '%';
            // A space, 0x20, gives c >> 4 = 2 and c & 15 = 0, so "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string ConvertToUtf8(std::string_view text, bool escapeWhitespace) {
    if (!escapeWhitespace)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            out += "%20";
        else
            out += c;
    }
    return out;
}

std::string EncodeForCodePage(std::string_view text, unsigned codePage) {
    if (codePage == 65001)
        return ConvertToUtf8(text, false);
    return std::string(text);
}

std::vector<std::string_view> SplitNameList(std::string_view list) {
    std::vector<std::string_view> items;
    size_t start = 0;
    // The "<=" also visits the piece after the last separator. For "a, b;;c" the items are "a",
    // "b" and "c": the empty piece between ";;" is dropped, and so is the empty tail of "a;".
    while (start <= list.size()) {
        size_t end = list.find_first_of(";,", start);
        if (end == std::string_view::npos)
            end = list.size();
        const std::string_view item = TrimBlanks(list.substr(start, end - start));
        if (!item.empty())
            items.push_back(item);
        start = end + 1;
    }
    return items;
}

std::string StripContactResource(std::string_view name) {
    // When there is no '/', find returns npos and substr keeps the whole name.
    return std::string(name.substr(0, name.find('/')));
}

std::string RemoveInvalidFileNameChars(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '"':
        case '<':
        case '>':
        case '|':
            break;
        default:
            out += c;
        }
    }
    return out;
}

void ExpandFolderPlaceholder(std::string& path, int folderId, const FolderResolver& resolver) {
    std::string_view placeholder;
    if (folderId == kFolderAppData)
        placeholder = "%APPDATA%";
    else if (folderId == kFolderCommonAppData)
        placeholder = "%COMMON_APPDATA%";
    else
        return;
    if (path.find(placeholder) == std::string::npos)
        return;
    // Without a resolver the application data folder is the user's data folder.
    const std::string folder =
        resolver ? resolver(folderId) : (folderId == kFolderAppData ? DataFolder() : "");
    if (folder.empty())
        return;
    std::error_code ec;
    // The folder is created before it is put into the path. If creating it fails or it is not a
    // directory, the placeholder is left in place.
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec))
        return;
    // The search resumes after the inserted folder, so placeholder text inside the folder's own
    // name is not replaced again.
    for (std::size_t p = path.find(placeholder); p != std::string::npos;
         p = path.find(placeholder, p + folder.size()))
        path.replace(p, placeholder.size(), folder);
}

bool DeleteDirectoryTree(std::string path, const FolderResolver& resolver) {
    ExpandFolderPlaceholder(path, kFolderAppData, resolver);
    return DeleteTreeNoFollow(path);
}

namespace {

bool ParseProxyUrl(std::string_view url, SystemProxy& proxy) {
    const std::size_t scheme = url.find("://");
    const std::string kind =
        scheme == std::string_view::npos ? "http" : AsciiLowered(url.substr(0, scheme));
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    SystemProxy p;
    if (kind == "socks4" || kind == "socks4a")
        p.kind = SystemProxyKind::SOCKS4;
    else if (kind == "socks5" || kind == "socks5h")
        p.kind = SystemProxyKind::SOCKS5;
    else if (kind == "http")
        p.kind = SystemProxyKind::HTTP;
    else
        return false;
    // The last '@' ends the credentials. The user is everything before their first ':', and the
    // password is everything after it.
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view credentials = rest.substr(0, at);
        const std::size_t colon = credentials.find(':');
        p.user = std::string(credentials.substr(0, colon));
        if (colon != std::string_view::npos)
            p.password = std::string(credentials.substr(colon + 1));
        rest = rest.substr(at + 1);
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view digits = rest.substr(colon + 1);
    // At most five digits keeps the sum small. The range check then refuses values such as 0 or
    // 99999.
    if (digits.empty() || digits.size() > 5)
        return false;
    unsigned port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535)
        return false;
    p.host = std::string(rest.substr(0, colon));
    p.port = static_cast<uint16_t>(port);
    // The caller's proxy is written only when the whole URL parsed.
    proxy = std::move(p);
    return true;
}

std::string_view Env(const char* lower, const char* upper) {
    const char* v = std::getenv(lower);
    // An empty lower-case variable counts as unset, so the upper-case one is tried.
    if (v == nullptr || *v == '\0')
        v = std::getenv(upper);
    return v != nullptr ? std::string_view(v) : std::string_view();
}

} // namespace

bool ParseSystemProxy(std::string_view allProxy, std::string_view httpProxy, SystemProxy& proxy) {
    // It is cleared first, so a false result leaves kind None.
    proxy = SystemProxy{};
    SystemProxy found;
    // An http scheme in all_proxy is skipped here, and a socks scheme in http_proxy is skipped
    // below.
    if (!allProxy.empty() && ParseProxyUrl(allProxy, found) &&
        found.kind != SystemProxyKind::HTTP) {
        proxy = std::move(found);
        return true;
    }
    if (!httpProxy.empty() && ParseProxyUrl(httpProxy, found) &&
        found.kind == SystemProxyKind::HTTP) {
        proxy = std::move(found);
        return true;
    }
    return false;
}

bool GetSystemProxy(SystemProxy& proxy) {
    return ParseSystemProxy(Env("all_proxy", "ALL_PROXY"), Env("http_proxy", "HTTP_PROXY"), proxy);
}

bool LoadBitmapBytes(const std::string& location, std::string& bytes, const HttpFetcher& fetcher) {
    bytes.clear();
    const bool http = location.size() >= 8 && NamesEqual(location.substr(0, 7), "http://");
    if (http) {
        if (!fetcher || !fetcher(location, kMaxBitmapBytes, bytes) ||
            bytes.size() > kMaxBitmapBytes) {
            bytes.clear();
            return false;
        }
    } else {
        std::ifstream in(location, std::ios::binary);
        if (!in)
            return false;
        // Reading one byte past the cap tells a file of exactly kMaxBitmapBytes, which is kept,
        // from a longer one, which is refused.
        bytes.resize(kMaxBitmapBytes + 1);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kMaxBitmapBytes) {
            bytes.clear();
            return false;
        }
    }
    // Bytes are cleared on each refusal, so the caller never receives partial or foreign data.
    if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') {
        bytes.clear();
        return false;
    }
    return true;
}

} // namespace krel
