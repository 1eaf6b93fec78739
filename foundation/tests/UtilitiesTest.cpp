/*
 * Tests text conversions, proxy settings parsed from environment-style values, and file helpers
 * that work under a temporary home. Text cases give exact input and output strings. The proxy
 * cases cover schemes, user and password, ports and refusals. The file cases check that tree
 * deletion does not follow symbolic links, that folder placeholders expand through a resolver, and
 * that bitmaps are read with a size cap, from a local file or through a caller-supplied fetcher.
 */
#include "foundation/Utilities.h"

#include "TempHome.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace krel {
namespace {

namespace fs = std::filesystem;

TEST(Utilities, TextConversions) {
    // Space, hyphen and slash are escaped, and ä becomes its two UTF-8 bytes, %C3%A4.
    EXPECT_EQ(PercentEncode("MS Sans-Serif/ä"), "MS%20Sans%2DSerif%2F%C3%A4");
    // With escaping on, space, tab, carriage return and line feed each become %20, so "\r\n" gives
    // two of them.
    EXPECT_EQ(ConvertToUtf8("a b\tc\r\nd", true), "a%20b%20c%20%20d");
    EXPECT_EQ(ConvertToUtf8("a b", false), "a b");
    EXPECT_EQ(EncodeForCodePage("x y", 65001), "x y");
    EXPECT_EQ(StripContactResource("user@example.org/home"), "user@example.org");
    EXPECT_EQ(StripContactResource("user"), "user");
    // Backslash, slash, colon, asterisk, quote, angle brackets and bar are removed; the question
    // mark is kept.
    EXPECT_EQ(RemoveInvalidFileNameChars("a\\b/c:d*e\"f<g>h|i?"), "abcdefghi?");
    EXPECT_TRUE(IsWindowsXPOrLater(false));
    EXPECT_TRUE(IsWindows2000OrLater(false));
}

TEST(Utilities, SystemProxyFromEnvironmentValues) {
    struct Case {
        const char* all;
        const char* http;
        SystemProxyKind kind;
        const char* host;
        int port;
    };
    // socks5h counts as SOCKS5, and the user and password before @ are not part of the host. An
    // http value without a scheme is accepted, and a trailing slash is ignored. A missing port, a
    // port above 65535 or an unknown scheme gives no proxy.
    const Case cases[] = {
        {"socks4://10.0.0.1:1080", "", SystemProxyKind::SOCKS4, "10.0.0.1", 1080},
        {"socks5h://u:p@proxy:1081", "", SystemProxyKind::SOCKS5, "proxy", 1081},
        {"", "http://web:3128/", SystemProxyKind::HTTP, "web", 3128},
        {"", "web:8080", SystemProxyKind::HTTP, "web", 8080},
        {"socks5://proxy", "", SystemProxyKind::None, "", 0},       // no port
        {"socks5://proxy:70000", "", SystemProxyKind::None, "", 0}, // port out of range
        {"ftp://proxy:21", "", SystemProxyKind::None, "", 0},       // unknown scheme
    };
    for (const auto& c : cases) {
        SystemProxy p;
        const bool found = ParseSystemProxy(c.all, c.http, p);
        // On failure the fresh SystemProxy keeps kind None, an empty host and port 0.
        EXPECT_EQ(found, c.kind != SystemProxyKind::None) << c.all << c.http;
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
    }
    SystemProxy p;
    // An http scheme in all_proxy and a socks scheme in http_proxy are not used.
    EXPECT_FALSE(ParseSystemProxy("http://a:1", "socks5://b:2", p));
    ASSERT_TRUE(ParseSystemProxy("socks5://u:p@proxy:1081", "", p));
    EXPECT_EQ(p.user, "u");
    EXPECT_EQ(p.password, "p");
}

class UtilitiesFiles : public ::testsupport::TempHomeTest {
protected:
    // Writes the bytes in binary mode, so the exact sizes checked below are kept.
    static void Write(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    const fs::path root = m_home;
};

TEST_F(UtilitiesFiles, TreeDeletionNeverFollowsSymbolicLinks) {
    const fs::path outside = root / "outside";
    fs::create_directories(outside / "deep");
    Write(outside / "keep.txt", "keep");
    Write(outside / "deep" / "keep2.txt", "keep");

    const fs::path logs = root / "appdata" / "KrelLogs";
    fs::create_directories(logs / "a" / "b");
    Write(logs / "a" / "b" / "f.log", "x");
    Write(logs / "top.log", "y");
    // A directory link and a file link inside the tree both point outside it; deletion must remove
    // only the links.
    fs::create_directory_symlink(outside, logs / "a" / "link-to-dir");
    fs::create_symlink(outside / "keep.txt", logs / "link-to-file");

    // Resolves only the app-data folder id; any other id gives an empty path.
    const FolderResolver resolver = [&](int id) {
        return id == kFolderAppData ? (root / "appdata").string() : std::string{};
    };
    // %APPDATA% is expanded through the resolver before the tree is deleted.
    EXPECT_TRUE(DeleteDirectoryTree("%APPDATA%/KrelLogs", resolver));
    EXPECT_FALSE(fs::exists(logs));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "deep" / "keep2.txt"));

    // A link given as the tree itself is refused and its target untouched.
    fs::create_directory_symlink(outside, root / "dirlink");
    EXPECT_FALSE(DeleteDirectoryTree((root / "dirlink").string()));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    // A tree that does not exist gives false.
    EXPECT_FALSE(DeleteDirectoryTree((root / "missing").string()));
}

TEST_F(UtilitiesFiles, FolderPlaceholders) {
    std::string path = "%APPDATA%/x/%APPDATA%";
    // Every occurrence of the placeholder is replaced, and the resolved folder is created.
    ExpandFolderPlaceholder(path, kFolderAppData, [&](int) { return (root / "d").string(); });
    EXPECT_EQ(path, (root / "d").string() + "/x/" + (root / "d").string());
    EXPECT_TRUE(fs::is_directory(root / "d"));
    std::string other = "%COMMON_APPDATA%/y";
    // With id 7 the resolver's path is not used and the text is left unchanged.
    ExpandFolderPlaceholder(other, 7, [&](int) { return std::string("/nowhere"); });
    EXPECT_EQ(other, "%COMMON_APPDATA%/y");
}

TEST_F(UtilitiesFiles, BitmapsAreReadIntoMemoryAndCapped) {
    Write(root / "ok.bmp", std::string("BM") + std::string(100, '\0'));
    Write(root / "bad.bmp", "PNG....");
    // Two bytes more than kMaxBitmapBytes, so only the cap rejects this file; it starts with "BM"
    // like a valid one.
    Write(root / "huge.bmp", std::string("BM") + std::string(kMaxBitmapBytes, 'x'));
    std::string bytes;
    EXPECT_TRUE(LoadBitmapBytes((root / "ok.bmp").string(), bytes));
    EXPECT_EQ(bytes.size(), 102u);
    EXPECT_FALSE(LoadBitmapBytes((root / "bad.bmp").string(), bytes));
    EXPECT_FALSE(LoadBitmapBytes((root / "huge.bmp").string(), bytes));
    // A failed load clears the output rather than leaving the earlier bitmap in it.
    EXPECT_TRUE(bytes.empty());

    std::string askedUrl;
    size_t askedCap = 0;
    const HttpFetcher fetch = [&](const std::string& url, size_t cap, std::string& body) {
        askedUrl = url;
        askedCap = cap;
        body = "BMdata";
        return true;
    };
    // The scheme is matched without regard to case, and the URL is passed on exactly as given,
    // with the same size cap as for files.
    EXPECT_TRUE(LoadBitmapBytes("HTTP://example.org/logo.bmp", bytes, fetch));
    EXPECT_EQ(bytes, "BMdata");
    EXPECT_EQ(askedCap, kMaxBitmapBytes);
    EXPECT_EQ(askedUrl, "HTTP://example.org/logo.bmp");
    // Without a fetcher, an http address cannot be loaded.
    EXPECT_FALSE(LoadBitmapBytes("http://example.org/logo.bmp", bytes)); // no fetcher
    // Nothing is written to the shared temporary folder.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_EQ(e.path().filename().string().rfind("KrelTemporaryBitmapFile", 0),
                  std::string::npos);
}

} // namespace
} // namespace krel
