#include "setupguide/MyCommandLineInfo.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

TEST(CommandLineTest, SwitchesAndTheProgramToStart) {
    struct Case {
        std::vector<std::string> words;
        bool closeAndExit, doNotClose, anyValue;
        std::string balloon, proxy, enabled, fileName;
    };
    const Case cases[] = {
        {{}, false, false, false, "", "", "", ""},
        {{"/CloseExistingInstanceAndExit"}, true, false, false, "", "", "", ""},
        {{"-closeexistinginstanceandexit", "--DoNotCloseExistingInstance"},
         true,
         true,
         false,
         "",
         "",
         "",
         ""},
        // "-" and "--" always start a switch; "/" only before a known one.
        {{"-Balloon=off", "--Proxy=none"}, false, false, true, "off", "none", "", ""},
        {{"/balloon=ON", "/usr/bin/KrelLite-MSN"},
         false,
         false,
         true,
         "ON",
         "",
         "",
         "/usr/bin/KrelLite-MSN"},
        {{"/opt/Krel Lite/KrelLite-MSN", "/second/path"},
         false,
         false,
         false,
         "",
         "",
         "",
         "/opt/Krel Lite/KrelLite-MSN"},
        // The last of a repeated switch counts.
        {{"-Balloon=on", "-Balloon=off"}, false, false, true, "off", "", "", ""},
        // Values are trimmed and lose one pair of enclosing quotes.
        {{"-Proxy=  \"socks4, host , 1080\"  ", "-EnabledClients=\"Gaim,Trillian\""},
         false,
         false,
         true,
         "",
         "socks4, host , 1080",
         "Gaim,Trillian",
         ""},
        {{"-Balloon=\""}, false, false, true, "\"", "", "", ""},
        // An empty value still counts as a value switch.
        {{"-EnabledClients="}, false, false, true, "", "", "", ""},
        // Unknown switches mean nothing; a lone "-" is a word.
        {{"-unknown", "/unknown", "-"}, false, false, false, "", "", "", "/unknown"},
    };
    for (const Case& c : cases) {
        CMyCommandLineInfo info;
        info.Parse(c.words);
        const std::string where = c.words.empty() ? "(none)" : c.words.front();
        EXPECT_EQ(info.CloseAndExit(), c.closeAndExit) << where;
        EXPECT_EQ(info.DoNotClose(), c.doNotClose) << where;
        EXPECT_EQ(info.AnyValueSwitch(), c.anyValue) << where;
        EXPECT_EQ(info.Balloon(), c.balloon) << where;
        EXPECT_EQ(info.Proxy(), c.proxy) << where;
        EXPECT_EQ(info.EnabledClients(), c.enabled) << where;
        EXPECT_EQ(info.FileName(), c.fileName) << where;
    }
}

TEST(CommandLineTest, EveryClientList) {
    CMyCommandLineInfo info;
    info.Parse({"-EnabledClients=a", "-DisabledClients=b", "-StartedClients=c",
                "-NotStartedClients=d", "-AutoConfClients=e", "-NotAutoConfClients=f"});
    EXPECT_EQ(info.EnabledClients(), "a");
    EXPECT_EQ(info.DisabledClients(), "b");
    EXPECT_EQ(info.StartedClients(), "c");
    EXPECT_EQ(info.NotStartedClients(), "d");
    EXPECT_EQ(info.AutoConfClients(), "e");
    EXPECT_EQ(info.NotAutoConfClients(), "f");
    EXPECT_FALSE(info.NoClientLists());

    CMyCommandLineInfo balloonOnly;
    balloonOnly.Parse({"-Balloon=on"});
    EXPECT_TRUE(balloonOnly.NoClientLists());
}

TEST(CommandLineTest, ListFields) {
    EXPECT_EQ(GetListField(" a , b,c ", 0), "a");
    EXPECT_EQ(GetListField(" a , b,c ", 1), "b");
    EXPECT_EQ(GetListField(" a , b,c ", 2), "c");
    EXPECT_EQ(GetListField(" a , b,c ", 3), std::nullopt);
    EXPECT_EQ(GetListField("", 0), "");
    EXPECT_EQ(GetListField("a,,b", 1), "");
    EXPECT_EQ(GetListField("\tx\r\n", 0), "x");

    EXPECT_EQ(FindListItem("MSN Messenger, gaim ,Trillian", "Gaim"), 1);
    EXPECT_EQ(FindListItem("MSN Messenger, gaim ,Trillian", "msn messenger"), 0);
    EXPECT_EQ(FindListItem("MSN Messenger, gaim ,Trillian", "Miranda"), -1);
    EXPECT_EQ(FindListItem("", "Gaim"), -1);
    EXPECT_EQ(FindListItem("Gaim2,Gai", "Gaim"), -1);
}

// Where the program overwrites a proxy password in its own arguments: the parsed value still
// has it, and nothing else of the command line is touched.
TEST(CommandLineTest, PasswordPositions) {
    const std::vector<std::string> words = {
        "-Proxy=http,h.example,3128,alice,s3cret", // 0: the fifth field
        "/opt/Proxy=a,b,c,d,e",                    // 1: a path, no switch
        "--PROXY=\"socks5, h , 1 , bob , p,w\"",   // 2: quoted, a comma in it
        "/Proxy=socks4,h,1080",                    // 3: no password
        "-Proxy=http,h,1,u,",                      // 4: an empty password
        "Proxy=http,h,1,u,pw",                     // 5: no switch
        "-EnabledClients=a,b,c,d,e",               // 6: another switch
        "/proxy=socks5,h,1,u,x",                   // 7
    };
    using Positions = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(CMyCommandLineInfo::PasswordPositions(words), (Positions{{0, words[0].find("s3cret")},
                                                                       {2, words[2].find(" p,w")},
                                                                       {7, words[7].size() - 1}}));

    CMyCommandLineInfo info;
    info.Parse({words[2]});
    EXPECT_EQ(GetListField(info.Proxy(), 4), "p");
}

} // namespace
} // namespace krel
