// The program's own parts: where its language pack may come from.

#include "app/ProgramParts.h"

#include "HttpTestServer.h"
#include "TempHome.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using testsupport::HttpResponseBytes;
using testsupport::HttpTestReply;
using testsupport::HttpTestRequest;
using testsupport::HttpTestServer;

constexpr const char* kPack = "<krel><StringResources>"
                              "<string id=\"333\">%s l\xC3\xA4uft schon: erst %s beenden.</string>"
                              "</StringResources></krel>";

// The setting "LanguageFileLite-MSN" names a pack at an "http://" address, read from a server
// of the test through the program's HTTP GET; it loads as a file does. Without the desktop
// interface the program carries no documents, so a "res://" pack is not found.
TEST(ProgramParts, TheLanguagePackIsReadFromAnHttpServer) {
    ::testsupport::FreshHome home;
    HttpTestServer server([](const HttpTestRequest& request) {
        if (request.target == "/packs/de.xml")
            return HttpTestReply{HttpResponseBytes(200, "OK", {}, kPack)};
        return HttpTestReply{HttpResponseBytes(404, "Not Found", {}, "")};
    });
    const std::string builtIn = Text(kTextAlreadyRunning);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        std::string location;
        bool loads;
    };
    for (const Case& c : {Case{base + "/packs/de.xml", true},
                          Case{base + "/packs/missing.xml", false}, Case{"res://XML#1", false}}) {
        SCOPED_TRACE(c.location);
        ASSERT_EQ(RegistrySetString(kSettingsPath, "LanguageFileLite-MSN", c.location), 0);
        CProgramParts parts;
        parts.LoadLanguagePack();
        EXPECT_EQ(Text(kTextAlreadyRunning),
                  c.loads ? "%s l\xC3\xA4uft schon: erst %s beenden." : builtIn);
        parts.UnloadLanguagePack();
        EXPECT_EQ(Text(kTextAlreadyRunning), builtIn);
    }
    EXPECT_EQ(server.Requests().size(), 2U);
}

} // namespace
} // namespace krel
