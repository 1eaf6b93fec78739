#include "SetupTestSupport.h"
#include "TempHome.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "setupguide/MyPropertySheet.h"
#include "setupguide/SetupSettings.h"
#include "setupguide/WizardBalloons.h"
#include "setupguide/WizardCustomText.h"
#include "setupguide/WizardIMClients.h"
#include "setupguide/WizardOther.h"
#include "setupguide/WizardProxy.h"
#include "setupguide/WizardProxySettings.h"

#include <gtest/gtest.h>
#include <tuple>

namespace krel {
namespace {

// The wizard's pages as the program builds them, in a sheet of the pages a test chooses.
class WizardTest : public ::testsupport::TempHomeTest {
protected:
    // pages: W welcome, B balloons, P proxy kind and settings, I IM clients and the unlisted
    // client's page; the final page always.
    void Build(std::string_view pages) {
        w->welcome.SetChain(true);
        for (const char c : pages) {
            switch (c) {
            case 'W':
                w->sheet.AddPage(w->welcome);
                break;
            case 'B':
                w->sheet.AddPage(w->balloons);
                break;
            case 'P':
                w->sheet.AddPage(w->proxy);
                w->sheet.AddPage(w->settings);
                break;
            case 'I':
                w->sheet.AddPage(w->clients);
                w->sheet.AddPage(w->other);
                break;
            }
        }
        w->sheet.AddPage(w->final);
        w->sheet.Start();
    }

    // New pages and sheet (the client page reads the settings again).
    void Reset() {
        (void)reg::DeleteTree(HKEY_CURRENT_USER, kSettingsPath);
        w = std::make_unique<Pages>();
    }

    std::string Name(const CMyPropertyPage* page) const {
        if (page == &w->welcome)
            return "Welcome";
        if (page == &w->balloons)
            return "Balloons";
        if (page == &w->proxy)
            return "Proxy";
        if (page == &w->settings)
            return "Settings";
        if (page == &w->clients)
            return "Clients";
        if (page == &w->other)
            return "Other";
        if (page == &w->final)
            return "Final";
        return "?";
    }

    // The active page and its buttons: B Back, N Next, F Finish.
    std::string State() const {
        const WizardButtons b = w->sheet.Buttons();
        return Name(w->sheet.ActivePage()) + "[" + (b.back ? "B" : "") + (b.next ? "N" : "") +
               (b.finish ? "F" : "") + "]";
    }

    // Next until the page offers Finish; every page on the way.
    std::string WalkForward() {
        std::string path = State();
        for (int steps = 0; w->sheet.Buttons().next && steps < 10; ++steps) {
            EXPECT_EQ(w->sheet.Next(), std::nullopt);
            path += " " + State();
        }
        return path;
    }
    // Back until the page offers no Back.
    std::string WalkBack() {
        std::string path = State();
        for (int steps = 0; w->sheet.Buttons().back && steps < 10; ++steps) {
            EXPECT_EQ(w->sheet.Back(), std::nullopt);
            path += " " + State();
        }
        return path;
    }

    void GoTo(const CMyPropertyPage& page) {
        for (int steps = 0; w->sheet.ActivePage() != &page && steps < 10; ++steps)
            ASSERT_EQ(w->sheet.Next(), std::nullopt);
        ASSERT_EQ(w->sheet.ActivePage(), &page);
    }

    // Clicks the list item of a client.
    void Toggle(const char* registryName) {
        for (const IMClientRecord& r : w->clients.Records())
            if (r.registryName == registryName)
                w->clients.OnItemActivate(r.listPosition);
    }

    // A fresh set of pages and sheet, for a user with the unlisted client off.
    struct Pages {
        bool unlistedOff = test::StoreUnlistedClientOff();
        CWizardCustomText2 welcome{kTextWizardWelcome};
        CWizardBalloons balloons;
        CWizardProxy proxy;
        CWizardProxySettings settings;
        CWizardIMClients clients;
        CWizardOtherMSN other;
        CWizardCustomText final{kTextWizardFinal};
        CMyPropertySheet sheet;
    };
    std::unique_ptr<Pages> w = std::make_unique<Pages>();
};

// The pages that Next shows and Back returns through, for each set of pages and choice.
TEST_F(WizardTest, PageOrderForEachChoice) {
    struct Case {
        const char* pages;
        ProxyChoice choice;
        bool unlisted; // the unlisted MSN client is switched on
        const char* forward;
        const char* back;
    };
    const Case cases[] = {
        {"WBPI", ProxyChoice::Unknown, false, "Welcome[N] Balloons[BN] Proxy[BN] Clients[BF]",
         "Clients[BF] Proxy[BN] Balloons[BN] Welcome[N]"},
        {"WBPI", ProxyChoice::Direct, false, "Welcome[N] Balloons[BN] Proxy[BN] Clients[BF]",
         "Clients[BF] Proxy[BN] Balloons[BN] Welcome[N]"},
        {"WBPI", ProxyChoice::HTTP, false,
         "Welcome[N] Balloons[BN] Proxy[BN] Settings[BN] Clients[BF]",
         "Clients[BF] Settings[BN] Proxy[BN] Balloons[BN] Welcome[N]"},
        {"WBPI", ProxyChoice::SOCKS4, true,
         "Welcome[N] Balloons[BN] Proxy[BN] Settings[BN] Clients[BN] Other[BF]",
         "Other[BF] Clients[BN] Settings[BN] Proxy[BN] Balloons[BN] Welcome[N]"},
        {"WBPI", ProxyChoice::SOCKS5, true,
         "Welcome[N] Balloons[BN] Proxy[BN] Settings[BN] Clients[BN] Other[BF]",
         "Other[BF] Clients[BN] Settings[BN] Proxy[BN] Balloons[BN] Welcome[N]"},
        // Without the client page, Unknown and Direct still lead on to the settings page,
        // which then finishes.
        {"BP", ProxyChoice::Direct, false, "Balloons[N] Proxy[BN] Settings[BF]",
         "Settings[BF] Proxy[BN] Balloons[N]"},
        {"BP", ProxyChoice::Unknown, false, "Balloons[N] Proxy[BN] Settings[BF]",
         "Settings[BF] Proxy[BN] Balloons[N]"},
        {"BP", ProxyChoice::HTTP, false, "Balloons[N] Proxy[BN] Settings[BF]",
         "Settings[BF] Proxy[BN] Balloons[N]"},
        {"I", ProxyChoice::Unknown, false, "Clients[F]", "Clients[F]"},
        {"I", ProxyChoice::Unknown, true, "Clients[N] Other[BF]", "Other[BF] Clients[N]"},
        {"B", ProxyChoice::Unknown, false, "Balloons[F]", "Balloons[F]"},
        {"PI", ProxyChoice::Direct, true, "Proxy[N] Clients[BN] Other[BF]",
         "Other[BF] Clients[BN] Proxy[N]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forward);
        Reset();
        w->proxy.SetProxyChoice(c.choice);
        Build(c.pages);
        if (c.unlisted)
            Toggle(kClientGenericMSN);
        EXPECT_EQ(WalkForward(), c.forward);
        EXPECT_EQ(WalkBack(), c.back);
    }
}

TEST_F(WizardTest, ChangingTheKindTakesADifferentRoute) {
    Build("WBPI");
    w->proxy.SetProxyChoice(ProxyChoice::HTTP);
    GoTo(w->clients);
    EXPECT_EQ(w->sheet.Back(), std::nullopt);
    EXPECT_EQ(State(), "Settings[BN]");
    EXPECT_EQ(w->sheet.Back(), std::nullopt);
    w->proxy.OnChoiceClicked(ProxyChoice::Direct);
    EXPECT_EQ(State(), "Proxy[BN]");
    EXPECT_EQ(w->sheet.Next(), std::nullopt);
    EXPECT_EQ(State(), "Clients[BF]");
    // Back from the client page now returns to the proxy kind page.
    EXPECT_EQ(w->sheet.Back(), std::nullopt);
    EXPECT_EQ(State(), "Proxy[BN]");
}

TEST_F(WizardTest, ProxyPageButtonsFollowTheChoice) {
    Build("P");
    EXPECT_EQ(State(), "Proxy[N]");
    // The settings page follows in the chain, so no choice finishes here.
    for (const auto& b : CWizardProxy::kButtons) {
        w->proxy.OnChoiceClicked(b.choice);
        EXPECT_EQ(State(), "Proxy[N]") << b.caption;
        EXPECT_EQ(w->proxy.GetProxyChoice(), b.choice);
    }
}

TEST_F(WizardTest, ProxySettingsResetOnAKindChange) {
    // Values loaded from the settings for HTTP.
    w->proxy.SetProxyChoice(ProxyChoice::HTTP);
    w->settings.SetValues(ProxyChoice::HTTP, "proxy.example", 3128, "alice", "s3cret");
    Build("PI");
    auto fields = [this] {
        return w->settings.Server() + "|" + w->settings.PortText() + "|" + w->settings.User() +
               "|" + w->settings.Password() + "|" +
               (w->settings.ShowUserFields() ? "user" : "no user");
    };
    ASSERT_EQ(w->sheet.Next(), std::nullopt);
    EXPECT_EQ(State(), "Settings[BN]");
    // They survive the first visit with HTTP chosen.
    EXPECT_EQ(fields(), "proxy.example|3128|alice|s3cret|user");

    // What is typed stays while the kind stays.
    w->settings.SetServer("other.example");
    w->settings.SetPortText("8000");
    ASSERT_EQ(w->sheet.Back(), std::nullopt);
    w->proxy.OnChoiceClicked(ProxyChoice::HTTP);
    ASSERT_EQ(w->sheet.Next(), std::nullopt);
    EXPECT_EQ(fields(), "other.example|8000|alice|s3cret|user");

    const struct {
        ProxyChoice kind;
        const char* fields;
    } steps[] = {
        {ProxyChoice::SOCKS5, "|1080|||user"},
        {ProxyChoice::HTTP, "|8080|||user"},
        {ProxyChoice::SOCKS4, "|1080|||no user"},
        {ProxyChoice::SOCKS5, "|1080|||user"},
    };
    for (const auto& step : steps) {
        w->settings.SetServer("typed.example");
        w->settings.SetUser("bob");
        w->settings.SetPassword("pw");
        ASSERT_EQ(w->sheet.Back(), std::nullopt);
        ASSERT_EQ(State(), "Proxy[N]");
        w->proxy.OnChoiceClicked(step.kind);
        ASSERT_EQ(w->sheet.Next(), std::nullopt);
        EXPECT_EQ(fields(), step.fields);
        EXPECT_EQ(w->settings.Kind(), step.kind);
    }
}

TEST_F(WizardTest, AnInvalidPortKeepsThePage) {
    Build("PI");
    w->proxy.OnChoiceClicked(ProxyChoice::SOCKS4);
    ASSERT_EQ(w->sheet.Next(), std::nullopt);
    ASSERT_EQ(State(), "Settings[BN]");
    for (const char* bad : {"", "65536", "99999999999", "12a", "-1", " 80"}) {
        w->settings.SetPortText(bad);
        EXPECT_EQ(w->sheet.Next(), Text(kTextPortOutOfRange)) << bad;
        EXPECT_EQ(w->sheet.Back(), Text(kTextPortOutOfRange)) << bad;
        EXPECT_EQ(State(), "Settings[BN]") << bad;
    }
    w->settings.SetPortText("65535");
    EXPECT_EQ(w->sheet.Next(), std::nullopt);
    EXPECT_EQ(w->settings.Port(), 65535);
    EXPECT_EQ(State(), "Clients[BF]");
}

TEST_F(WizardTest, FinishIsRefusedWithAnInvalidPort) {
    Build("P");
    w->proxy.OnChoiceClicked(ProxyChoice::HTTP);
    ASSERT_EQ(w->sheet.Next(), std::nullopt);
    ASSERT_EQ(State(), "Settings[BF]");
    w->settings.SetPortText("70000");
    EXPECT_EQ(w->sheet.Finish(), Text(kTextPortOutOfRange));
    EXPECT_EQ(w->sheet.Result(), std::nullopt);
    w->settings.SetPortText("3128");
    EXPECT_EQ(w->sheet.Finish(), std::nullopt);
    EXPECT_EQ(w->sheet.Result(), WizardResult::Finished);
    EXPECT_EQ(w->settings.Port(), 3128);
    // Nothing moves once the wizard has ended.
    EXPECT_EQ(w->sheet.Back(), std::nullopt);
    EXPECT_EQ(State(), "Settings[BF]");
}

TEST_F(WizardTest, CancelEndsTheWizardOnAnyPage) {
    Build("WBPI");
    ASSERT_EQ(w->sheet.Next(), std::nullopt);
    w->sheet.Cancel();
    EXPECT_EQ(w->sheet.Result(), WizardResult::Cancelled);
    EXPECT_EQ(w->sheet.Next(), std::nullopt);
    EXPECT_EQ(State(), "Balloons[BN]");
}

TEST_F(WizardTest, ClientListHotTrackingAndClicks) {
    ASSERT_EQ(RegistrySetInt(IMClientSettingsPath("Trillian"), "Enabled", 1), 0);
    ASSERT_EQ(RegistrySetInt(IMClientSettingsPath("MSN Messenger"), "Enabled", 0), 0);
    ASSERT_EQ(RegistrySetInt(IMClientSettingsPath("Windows Messenger"), "Enabled", 0), 0);
    ASSERT_EQ(RegistrySetInt(IMClientSettingsPath("Gaim"), "Enabled", 0), 0);
    // Miranda has no value: on, as for the main program.
    w = std::make_unique<Pages>(); // the client page reads the settings when it is made
    Build("I");
    // The records in table order; Miranda is not in the list.
    std::string records;
    for (const IMClientRecord& r : w->clients.Records())
        records +=
            r.displayText + "@" + std::to_string(r.listPosition) + (r.enabled ? "+" : "-") + " ";
    EXPECT_EQ(records, "MSN Messenger@0- Windows Messenger@1- Trillian@2+ Gaim@3- Miranda@9999+ "
                       "Unlisted MSN client@4- ");
    EXPECT_EQ(w->clients.ShownCount(), 5);
    EXPECT_EQ(w->clients.Choice(), 1u << 2);

    auto images = [this] {
        std::string out;
        for (int p = 0; p < w->clients.ShownCount(); ++p)
            out += std::to_string(CWizardIMClients::ImageOf(*w->clients.RecordAt(p))) + " ";
        return out;
    };
    EXPECT_EQ(images(), "0 1 31 11 6 ");
    w->clients.OnHotTrack(2);
    EXPECT_EQ(images(), "0 1 44 11 6 ");
    w->clients.OnHotTrack(4);
    EXPECT_EQ(images(), "0 1 31 11 19 ");
    w->clients.OnHotTrack(-1);
    EXPECT_EQ(images(), "0 1 31 11 6 ");

    // A click beside every item changes nothing.
    w->clients.OnItemActivate(-1);
    EXPECT_EQ(w->clients.Choice(), 1u << 2);
    EXPECT_EQ(State(), "Clients[F]");

    // Switching the unlisted client on pulls in its page: Next instead of Finish.
    w->clients.OnHotTrack(4);
    w->clients.OnItemActivate(4);
    EXPECT_EQ(images(), "0 1 31 11 45 ");
    EXPECT_EQ(w->clients.Choice(), (1u << 2) | (1u << 4));
    EXPECT_EQ(State(), "Clients[N]");
    w->clients.OnItemActivate(4);
    EXPECT_EQ(State(), "Clients[F]");
    w->clients.OnItemActivate(0);
    EXPECT_EQ(w->clients.Choice(), (1u << 0) | (1u << 2));
}

TEST_F(WizardTest, UnlistedClientPage) {
    Build("I");
    Toggle(kClientGenericMSN);
    ASSERT_EQ(w->sheet.Next(), std::nullopt);
    EXPECT_EQ(State(), "Other[BF]");
    EXPECT_EQ(w->other.InformationText(),
              "Service: MSN\r\n\r\nProxy: SOCKS 4\r\n\r\nSOCKS 4 server: "
              "127.0.0.1\r\n\r\nSOCKS 4 port: 11863\r\n\r\n"
              "Or, without a proxy: MSN server 127.0.0.1, port 1863");
    EXPECT_EQ(w->other.LinkURL(), Text(kTextClientSupportPage) + "Generic%20MSN");
    EXPECT_TRUE(
        w->other.LinkURL().ends_with("support/client_config.php?PARAM=us&client=Generic%20MSN"));
    EXPECT_EQ(w->sheet.Title(), "Krel configuration wizard");
    EXPECT_EQ(w->sheet.Finish(), std::nullopt);
    EXPECT_EQ(w->sheet.Result(), WizardResult::Finished);
}

// The page shows the ports the main program listens on for the MSN service, as its settings
// give them, and only the listeners its unlisted client uses.
TEST_F(WizardTest, UnlistedClientPageShowsTheStoredPorts) {
    const std::string service = "Software\\Velmar\\Krel\\Settings\\Services\\MSN";
    const std::string client = "Software\\Velmar\\Krel\\Settings\\IMClients\\Generic MSN client";
    const struct {
        int socksPort, directPort; // -1: not stored
        int useSocks, useDirect;   // -1: not stored
        const char* text;
    } cases[] = {
        {12000, 2863, -1, -1,
         "Service: MSN\r\n\r\nProxy: SOCKS 4\r\n\r\nSOCKS 4 server: 127.0.0.1\r\n\r\nSOCKS 4 "
         "port: 12000\r\n\r\nOr, without a proxy: MSN server 127.0.0.1, port 2863"},
        {12000, 2863, 1, 0,
         "Service: MSN\r\n\r\nProxy: SOCKS 4\r\n\r\nSOCKS 4 server: 127.0.0.1\r\n\r\nSOCKS 4 "
         "port: 12000"},
        {-1, 2863, 0, 1,
         "Service: MSN\r\n\r\nProxy: none\r\n\r\nMSN server: 127.0.0.1\r\n\r\nMSN server "
         "port: 2863"},
        // Neither used would leave the client without a listener: the program uses both.
        {70000, -5, 0, 0,
         "Service: MSN\r\n\r\nProxy: SOCKS 4\r\n\r\nSOCKS 4 server: 127.0.0.1\r\n\r\nSOCKS 4 "
         "port: 11863\r\n\r\nOr, without a proxy: MSN server 127.0.0.1, port 1863"},
    };
    for (const auto& c : cases) {
        for (const auto& [path, name, value] :
             {std::tuple{service, "Socks4ServiceListenPort", c.socksPort},
              {service, "DirectServiceListenPort", c.directPort},
              {client, "UseSOCKS", c.useSocks},
              {client, "UseDirect", c.useDirect}}) {
            if (value == -1)
                (void)reg::DeleteValue(HKEY_CURRENT_USER, path, name);
            else
                ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, path, name, REG_DWORD,
                                        DwordBytes(static_cast<uint32_t>(value))),
                          RegStatus::Ok);
        }
        EXPECT_EQ(CWizardOtherMSN().InformationText(), c.text) << c.text;
    }
}

TEST_F(WizardTest, TextPages) {
    EXPECT_TRUE(w->welcome.PageText().starts_with("Welcome to the Krel configuration wizard."));
    EXPECT_EQ(w->welcome.Alignment(), CWizardCustomText::kAlignLeft);
    EXPECT_EQ(w->final.PageText(), "Krel will automatically configure this client.");
    EXPECT_EQ(w->final.Alignment(), CWizardCustomText::kAlignCentre);
    CWizardCustomText later;
    EXPECT_EQ(later.PageText(), "");
    later.SetTextId(kTextWizardFinal);
    EXPECT_EQ(later.PageText(), w->final.PageText());
}

} // namespace
} // namespace krel
