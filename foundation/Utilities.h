#pragma once

#include "platform/AsciiCase.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// Compares names without regard to ASCII case.
inline bool NamesEqual(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Blanks (space and tab) removed at both ends.
inline std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// White space (blank, tab, CR, LF, vertical tab, form feed) removed at both ends.
inline std::string_view TrimWhiteSpace(std::string_view s) {
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    const std::size_t first = s.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

// A name argument: cut at its first ';' and trimmed.
inline std::string_view NormalizeName(std::string_view name) {
    return TrimBlanks(name.substr(0, name.find(';')));
}

// The items of a list of names separated by ";" and ",": each trimmed of blanks, empty items
// left out.
std::vector<std::string_view> SplitNameList(std::string_view list);

namespace detail {
// HexDigitValue of every byte: keys and digests are read in hexadecimal by the hundred bytes.
inline constexpr std::array<int8_t, 256> kHexDigitValues = [] {
    std::array<int8_t, 256> values{};
    for (int c = 0; c < 256; ++c)
        values[static_cast<size_t>(c)] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                    : -1);
    return values;
}();
} // namespace detail

// The value of a hexadecimal digit ("0"-"9", "a"-"f", "A"-"F"), or -1 for any other character.
constexpr int HexDigitValue(char c) {
    return detail::kHexDigitValues[static_cast<unsigned char>(c)];
}

// Every byte that is not an ASCII letter or digit written as "%" and two upper-case
// hexadecimal digits.
std::string PercentEncode(std::string_view text);

// Texts are UTF-8 throughout, so the conversion keeps the bytes; with the flag, blank, tab,
// CR and LF each become "%20" (the form of MSN display names).
std::string ConvertToUtf8(std::string_view text, bool escapeWhitespace);
// The UTF-8 form (unescaped) for code page 65001, else the text unchanged.
std::string EncodeForCodePage(std::string_view text, unsigned codePage);

// The contact name cut before its first "/" (the whole name when there is none).
std::string StripContactResource(std::string_view name);

// Removes "\", "/", ":", "*", '"', "<", ">" and "|" ("?" is kept).
std::string RemoveInvalidFileNameChars(std::string_view name);

// The operating-system version tests of the Windows program: every platform this system runs
// on offers what those versions offered, so both answer true.
inline bool IsWindowsXPOrLater(bool /*orLater*/ = true) {
    return true;
}
inline bool IsWindows2000OrLater(bool /*orLater*/ = true) {
    return true;
}

// Folder ids of the placeholders.
enum FolderId : int { kFolderAppData = 26, kFolderCommonAppData = 35 };

// Replaces every "%APPDATA%" (folder 26) or "%COMMON_APPDATA%" (folder 35) in the path by the
// folder that the resolver gives (created when missing); without a resolver "%APPDATA%" is the
// user's data folder. Other ids, an empty answer or a
// failure to create the folder leave the path unchanged.
using FolderResolver = std::function<std::string(int folderId)>;
void ExpandFolderPlaceholder(std::string& path, int folderId, const FolderResolver& resolver);

// Expands "%APPDATA%" with the resolver (when given), then deletes the directory and all it
// holds without following symbolic links. True when the directory itself was removed.
bool DeleteDirectoryTree(std::string path, const FolderResolver& resolver = {});

// Proxy kinds of the system proxy detection (the numbering of the detection's answer).
enum class SystemProxyKind : int { None = 0, SOCKS4 = 1, SOCKS5 = 2, HTTP = 3 };

struct SystemProxy {
    SystemProxyKind kind = SystemProxyKind::None;
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
};

// The proxy of the user's environment, looked up in this order: "all_proxy" / "ALL_PROXY"
// with a socks4, socks4a, socks5 or socks5h scheme, then "http_proxy" / "HTTP_PROXY".
// An entry without a port, with a port outside 1-65535 or with another scheme is not used.
// User and password in the URL are returned. False when none was found.
bool GetSystemProxy(SystemProxy& proxy);
// The same over explicit values (empty when unset), for tests.
bool ParseSystemProxy(std::string_view allProxy, std::string_view httpProxy, SystemProxy& proxy);

// Bitmaps shown in the interface may come from the network or from a file. Both are read into
// memory, never through a temporary file, and capped.
inline constexpr std::size_t kMaxBitmapBytes = 4u << 20;
// Fetches an "http://" location (at least 8 characters, any letter case): the body on status
// 200, or false. Set by the update-check code; tests set their own.
using HttpFetcher =
    std::function<bool(const std::string& url, std::size_t maxBytes, std::string& body)>;
// Reads the bytes of a bitmap location: an "http://" location through the fetcher, any other
// as a file. Refuses more than kMaxBitmapBytes, and data that does not start with the bitmap
// signature "BM". The caller decodes the bytes.
bool LoadBitmapBytes(const std::string& location, std::string& bytes,
                     const HttpFetcher& fetcher = {});

} // namespace krel
