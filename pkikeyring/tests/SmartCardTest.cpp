// Smart cards through the real smart-card service: pcscd with Debian's virtual reader driver
// (vsmartcard-vpcd), and Debian's virtual card (vsmartcard-vpicc) put in and taken out.
//
// pcscd always serves its socket at /run/pcscd/pcscd.comm; each test's daemon runs in a mount
// namespace of its own whose /run/pcscd is a folder of the test, so that tests (and a pcscd of
// the machine) never meet. The whole test program talks to that socket (PCSCLITE_CSOCK_NAME is
// set before anything reaches the service).

#include "ChildProcess.h"
#include "PkiTestSupport.h"
#include "TempHome.h"
#include "crypto/GuiKeyGlue.h"
#include "foundation/GuiDispatcher.h"
#include "pkikeyring/CertKeyManager.h"
#include "pkikeyring/shim/SmartCardContext.h"

#include <arpa/inet.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krel::pki {
namespace {

using namespace std::chrono_literals;
using test::SharedPki;

// The service's socket folder of this test program.
const std::string& ServiceFolder() {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "krel-pcsc.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make the smart-card service folder");
        ::setenv("PCSCLITE_CSOCK_NAME", (pattern + "/pcscd.comm").c_str(), 1);
        return pattern;
    }();
    return folder;
}
// Set before the first test runs.
const bool g_serviceFolderSet = !ServiceFolder().empty();

// Two free loopback ports in a row (the virtual reader driver serves two slots).
int FreePortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            continue;
        }
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        const int port = ntohs(address.sin_port);
        const int second = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in next = address;
        next.sin_port = htons(static_cast<uint16_t>(port + 1));
        const bool free =
            port < 65535 && ::bind(second, reinterpret_cast<sockaddr*>(&next), sizeof next) == 0;
        ::close(second);
        ::close(fd);
        if (free)
            return port;
    }
    throw std::runtime_error("no free pair of ports");
}

// pcscd with one virtual reader driver listening on the port.
class CSmartCardService {
public:
    explicit CSmartCardService(int port) : m_dir(ServiceFolder()) {
        std::filesystem::create_directories(m_dir + "/conf");
        char channel[32];
        std::snprintf(channel, sizeof channel, "0x%X", port);
        test::WriteBytes(m_dir + "/conf/vpcd",
                         std::string("FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:") +
                             channel +
                             "\nLIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\nCHANNELID " +
                             channel + "\n");
        Start();
    }
    ~CSmartCardService() { Stop(); }

    void Start() {
        std::filesystem::create_directories("/run/pcscd");
        std::filesystem::remove(m_dir + "/pcscd.comm");
        const std::string script = "mount --bind '" + m_dir +
                                   "' /run/pcscd && exec pcscd "
                                   "--foreground -c '" +
                                   m_dir + "/conf'";
        std::vector<std::string> argv{"unshare", "-m", "sh", "-c", script};
        if (::geteuid() != 0)
            argv.insert(argv.begin() + 1, "-r");
        m_process = std::make_unique<test::CChildProcess>(argv, m_dir + "/pcscd.log");
        if (!test::WaitFor(
                [] {
                    auto context = CSmartCardContext::Establish();
                    std::vector<std::string> readers;
                    return context &&
                           context->ListReaders(readers) == CSmartCardContext::Result::Ok;
                },
                10s))
            throw std::runtime_error("pcscd did not come up: " + m_process->Output());
    }
    void Stop() { m_process.reset(); }

private:
    std::string m_dir;
    std::unique_ptr<test::CChildProcess> m_process;
};

// Debian's virtual card, connected to the virtual reader on the port.
std::unique_ptr<test::CChildProcess> InsertCard(int port, const std::string& log) {
    return std::make_unique<test::CChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "/usr/bin/vicc", "-t", "iso7816", "-P",
                                 std::to_string(port)},
        log);
}

// The ATR of the card in any reader (empty when none), as the service reports it now.
std::string CardAtrNow() {
    auto context = CSmartCardContext::Establish();
    std::vector<std::string> readers;
    if (!context || context->ListReaders(readers) != CSmartCardContext::Result::Ok)
        return {};
    std::vector<SmartCardReaderState> states;
    states.reserve(readers.size());
    for (const auto& r : readers)
        states.push_back({r, kCardStateUnaware, 0, {}});
    if (context->WaitForChange(states, 0) != CSmartCardContext::Result::Ok)
        return {};
    for (const auto& s : states)
        if (!s.atr.empty())
            return s.atr;
    return {};
}

// The ATR of the card in any reader, once one is there.
std::string WaitForCardAtr() {
    std::string atr;
    test::WaitFor(
        [&] {
            atr = CardAtrNow();
            return !atr.empty();
        },
        15s);
    return atr;
}

class HostLines : public CGuiReceiver {
public:
    void OnPosted(GuiEnvelope&) override {}
    intptr_t OnSent(GuiMessage message, uint64_t wParam, GuiPayload* argument) override {
        if (auto* reference = dynamic_cast<KeyReference*>(argument)) {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_lines.push_back((message == GuiMessage::KeyAdded ? "added " : "removed ") +
                              std::to_string(wParam) + " " + reference->key.GetEmail());
        }
        return 1;
    }
    std::vector<std::string> Lines() {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    bool WaitFor(const std::vector<std::string>& expected) {
        return test::WaitFor([&] { return Lines() == expected; }, 20s);
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

TEST(SmartCards, ACardBringsItsKeyAndTakesItAwayAndTheServiceIsFoundAgain) {
    testsupport::FreshHome home;
    test::ScopedPythonPath python(home.Path());
    const int port = FreePortPair();
    CSmartCardService service(port);

    // Learn the virtual card's ATR, then bind ann's certificate to that card.
    std::string atr;
    {
        auto card = InsertCard(port, home.Path() + "/vicc0.log");
        atr = WaitForCardAtr();
        ASSERT_FALSE(atr.empty()) << card->Output();
    }
    ASSERT_TRUE(test::WaitFor([] { return CardAtrNow().empty(); }, 15s));
    const std::string my = CPKIStore::FolderFor("My");
    test::PutInStore(my, "ann", SharedPki().DerBytes("ann"), SharedPki().KeyBytes("ann"));
    test::WriteBytes(my + "/ann.card", atr + "\n");

    HostLines host;
    CSyncGuiDispatcher dispatcher(&host);
    CCertKeyManager manager;
    manager.AttachHost({&dispatcher, nullptr});
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(manager.IsSmartCardWatcherRunning());
    // Without the card, no key.
    EXPECT_EQ(manager.EnumerateKeys(), nullptr);

    const std::string ann = "ann@example.com, ann.work@example.com";
    {
        auto card = InsertCard(port, home.Path() + "/vicc1.log");
        ASSERT_TRUE(host.WaitFor({"added 0 " + ann})) << card->Output();
    }
    // Taken out: removed from the keyring, never from storage (wParam 0).
    ASSERT_TRUE(host.WaitFor({"added 0 " + ann, "removed 0 " + ann}));
    EXPECT_TRUE(std::filesystem::exists(my + "/ann.der"));

    // The service goes away and comes back: the watcher connects again by itself.
    service.Stop();
    service.Start();
    {
        auto card = InsertCard(port, home.Path() + "/vicc2.log");
        ASSERT_TRUE(host.WaitFor({"added 0 " + ann, "removed 0 " + ann, "added 0 " + ann}))
            << card->Output();
    }
    EXPECT_TRUE(manager.Stop());
}

TEST(SmartCards, WithoutReadersTheWatcherIsNotStarted) {
    testsupport::FreshHome home;
    // No service at this program's socket.
    CCertKeyManager manager;
    ASSERT_TRUE(manager.Start());
    EXPECT_FALSE(manager.IsSmartCardWatcherRunning());
    EXPECT_TRUE(manager.Stop());
}

} // namespace
} // namespace krel::pki
