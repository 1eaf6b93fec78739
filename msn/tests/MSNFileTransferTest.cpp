// File transfers through the proxy: scripted clients and the scripted service. Between two
// program processes the invitations are rewritten both ways so that the MSNFTP connection runs
// through both proxies; between them the transfer is encrypted. With a peer that does not run
// the system (a proxy in this process, on the test's clock) the transfer passes in clear, or
// is refused when the settings block invitations. The data of P2P messages is encrypted once
// the peer's proxy has announced that it encrypts too. With the inviting side behind NAT
// ("KrelFTPReverse") the invited side's proxy listens and the inviting side's proxy connects to
// it; a client of the tests plays the other proxy where its messages must be seen or forged.

#include "MSNProgram.h"
#include "MSNScript.h"
#include "SecureChatTestSupport.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiQuestion.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "msn/MSNInvitation.h"
#include "msn/MSNTransfers.h"
#include "platform/Socket.h"
#include "session/SocketHelpers.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace krel {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr const char* kGuid = "{5D3E02AB-6190-11d3-BBBB-00C04F795683}";

std::string InvitationPayload(const std::string& body) {
    return "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgsinvite; charset=UTF-8\r\n\r\n" + body;
}

bool SendInvitation(ScriptedMSNClient& client, const std::string& body) {
    const std::string payload = InvitationPayload(body);
    return client.Switchboard().SendAll("MSG 90 N " + std::to_string(payload.size()) + "\r\n" +
                                        payload);
}

// The body of the next message on the switchboard whose Content-Type starts with the prefix.
std::optional<std::string> NextMessage(ScriptedMSNClient& client, const std::string& typePrefix,
                                       std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto chat = NextChat(client, nullptr,
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())))
        if (chat->contentType.rfind(typePrefix, 0) == 0)
            return chat->body;
    return std::nullopt;
}

std::string MakeFile(size_t size) {
    std::mt19937 rng(1234);
    std::string file(size, '\0');
    for (auto& c : file)
        c = static_cast<char>(rng());
    return file;
}

// The sending client's side of MSNFTP: listens, then VER, USR, FIL, TFR, the blocks, BYE.
class FtpSender {
public:
    explicit FtpSender(std::string file) : m_file(std::move(file)) {
        m_result = std::async(std::launch::async, [this] { return Run(); });
    }
    uint16_t Port() const { return m_listener.Port(); }
    // Empty on success, else what went wrong.
    std::string Result() { return m_result.get(); }

private:
    std::string Run() {
        TestSocket s = m_listener.Accept(20s);
        if (!s.Valid())
            return "no connection came";
        auto ver = s.ReadLine(10s);
        // Neither proxy's marker reaches a client.
        if (!ver || *ver != "VER MSNFTP\r\n")
            return "bad VER: " + ver.value_or("(none)");
        s.SendAll("VER MSNFTP\r\n");
        auto usr = s.ReadLine(10s);
        if (!usr || *usr != "USR bob@example.com 8123\r\n")
            return "bad USR: " + usr.value_or("(none)");
        s.SendAll("FIL " + std::to_string(m_file.size()) + "\r\n");
        auto tfr = s.ReadLine(10s);
        if (!tfr || *tfr != "TFR\r\n")
            return "bad TFR: " + tfr.value_or("(none)");
        for (size_t offset = 0; offset < m_file.size(); offset += 2045) {
            const size_t n = std::min<size_t>(2045, m_file.size() - offset);
            std::string block(3, '\0');
            block[1] = static_cast<char>(n & 0xff);
            block[2] = static_cast<char>(n >> 8);
            if (!s.SendAll(block + m_file.substr(offset, n)))
                return "send failed";
        }
        auto bye = s.ReadLine(20s);
        if (!bye || bye->rfind("BYE 16777989", 0) != 0)
            return "bad BYE: " + bye.value_or("(none)");
        return {};
    }

    std::string m_file;
    TestListener m_listener;
    std::future<std::string> m_result;
};

// The receiving client's side of MSNFTP on a connection: fetches the file (what came of it when
// the transfer breaks off).
std::string ReceiveFileOn(TestSocket& s, size_t size, std::string* error) {
    s.SendAll("VER MSNFTP\r\n");
    auto ver = s.ReadLine(10s);
    if (!ver || *ver != "VER MSNFTP\r\n") {
        *error = "bad VER answer: " + ver.value_or("(none)");
        return {};
    }
    s.SendAll("USR bob@example.com 8123\r\n");
    auto fil = s.ReadLine(10s);
    if (!fil || *fil != "FIL " + std::to_string(size) + "\r\n") {
        *error = "bad FIL: " + fil.value_or("(none)");
        return {};
    }
    s.SendAll("TFR\r\n");
    std::string file;
    while (file.size() < size) {
        auto header = s.ReadExact(3, 10s);
        if (!header || (*header)[0] != '\0') {
            *error = "bad block header after " + std::to_string(file.size()) + " bytes";
            return file;
        }
        const size_t n = static_cast<uint8_t>((*header)[1]) |
                         (static_cast<size_t>(static_cast<uint8_t>((*header)[2])) << 8);
        auto data = s.ReadExact(n, 10s);
        if (!data) {
            *error = "block cut short";
            return file;
        }
        file += *data;
    }
    s.SendAll("BYE 16777989\r\n");
    return file;
}

// The receiving client: connects to the announced address and fetches the file.
std::string ReceiveFile(const std::string& address, size_t size, std::string* error) {
    TestSocket s = TestSocket::Connect(address);
    if (!s.Valid()) {
        *error = "cannot connect to " + address;
        return {};
    }
    return ReceiveFileOn(s, size, error);
}

// A forwarder in the middle of the connection between the two proxies: it records every byte,
// and may change what it forwards (each read as it came, in either direction).
class WireTap {
public:
    using Rewrite = std::function<std::string(std::string bytes)>;
    explicit WireTap(std::string target, Rewrite rewrite = {})
        : m_target(std::move(target)), m_rewrite(std::move(rewrite)),
          m_listener(CreateListeningSocket(0, true)) {
        uint32_t ip = 0;
        GetLocalEndpoint(m_listener.Get(), ip, m_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~WireTap() {
        m_stop = true;
        m_thread.join();
    }
    uint16_t Port() const { return m_port; }
    std::string Recorded() {
        std::lock_guard lock(m_lock);
        return m_recorded;
    }

private:
    void Run() {
        CSocket clientSocket;
        if (AcceptWithTimeout(m_listener.Get(), clientSocket, nullptr, 20'000'000LL, nullptr) != 1)
            return;
        const int clientFd = clientSocket.Get();
        uint32_t ip = 0;
        ParseDottedIPv4("127.0.0.1", ip);
        CSocket server = OpenTcpSocket();
        const auto port =
            static_cast<uint16_t>(std::stoi(m_target.substr(m_target.rfind(':') + 1)));
        if (StartConnect(server.Get(), ip, port) == ConnectStatus::Failed)
            return;
        PollEntry wait{server.Get(), kPollOut, 0};
        PollSockets(&wait, 1, 5000, nullptr);
        char buffer[65536];
        while (!m_stop) {
            PollEntry entries[2] = {{clientFd, kPollIn, 0}, {server.Get(), kPollIn, 0}};
            if (PollSockets(entries, 2, 100, nullptr) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(entries[i].revents & (kPollIn | kPollHangUp | kPollError)))
                    continue;
                const int from = i == 0 ? clientFd : server.Get();
                const int to = i == 0 ? server.Get() : clientFd;
                const IoResult r = SocketRecv(from, buffer, sizeof buffer);
                if (r.status == IoStatus::WouldBlock)
                    continue;
                if (r.status != IoStatus::Ok || r.bytes == 0)
                    return;
                std::string bytes(buffer, r.bytes);
                if (m_rewrite)
                    bytes = m_rewrite(std::move(bytes));
                {
                    std::lock_guard lock(m_lock);
                    m_recorded += bytes;
                }
                if (SocketSendBlocking(to, bytes.data(), bytes.size()).status != IoStatus::Ok)
                    return;
            }
        }
    }

    std::string m_target;
    Rewrite m_rewrite;
    CSocket m_listener;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_recorded;
};

// Replaces the address of an invitation on its way through the switchboard (the command's
// length follows).
std::string RedirectAcceptance(const std::string& command, uint16_t port, std::string* original) {
    const size_t lineEnd = command.find("\r\n");
    std::string payload = command.substr(lineEnd + 2);
    std::string body = PayloadBody(payload);
    if (GetHeaderValue(body, "Invitation-Command") != "ACCEPT" ||
        GetHeaderValue(body, "IP-Address").empty())
        return command;
    const int realPort = std::stoi(GetHeaderValue(body, "PortX")) ^ 0x3141;
    *original = GetHeaderValue(body, "IP-Address") + ":" + std::to_string(realPort);
    SetHeaderValue(body, "IP-Address", "127.0.0.1");
    SetHeaderValue(body, "Port", std::to_string(port));
    SetHeaderValue(body, "PortX", std::to_string(port ^ 0x3141));
    payload = payload.substr(0, payload.find("\r\n\r\n") + 4) + body;
    std::string line = command.substr(0, lineEnd);
    line = line.substr(0, line.rfind(' ') + 1) + std::to_string(payload.size());
    return line + "\r\n" + payload;
}

// Sends the connection between the two proxies through a tap: Alice's acceptance, readable on
// the switchboard, is pointed at the tap, which forwards to the address her proxy announced.
class TransferTap {
public:
    explicit TransferTap(ScriptedSwitchboard& sb, WireTap::Rewrite rewrite = {}) : m_sb(sb) {
        sb.SetRelayFilter([this, rewrite](const std::string& command) {
            std::string original;
            (void)RedirectAcceptance(command, 0, &original);
            if (original.empty())
                return command;
            std::lock_guard lock(m_lock);
            m_proxyAddress = original;
            m_tap = std::make_unique<WireTap>(original, rewrite);
            std::string again;
            return RedirectAcceptance(command, m_tap->Port(), &again);
        });
    }
    ~TransferTap() { m_sb.SetRelayFilter({}); }
    TransferTap(const TransferTap&) = delete;
    TransferTap& operator=(const TransferTap&) = delete;

    // Where Alice's proxy listens for Bob's; empty until her acceptance passed.
    std::string ProxyAddress() {
        std::lock_guard lock(m_lock);
        return m_proxyAddress;
    }
    uint16_t Port() {
        std::lock_guard lock(m_lock);
        return m_tap ? m_tap->Port() : 0;
    }
    std::string Recorded() {
        std::lock_guard lock(m_lock);
        return m_tap ? m_tap->Recorded() : std::string();
    }

private:
    ScriptedSwitchboard& m_sb;
    std::mutex m_lock;
    std::string m_proxyAddress;
    std::unique_ptr<WireTap> m_tap;
};

// Whether any 64-byte run of the file appears in the recorded bytes.
bool WireShowsTheFile(const std::string& file, const std::string& wire) {
    constexpr size_t kRun = 64;
    std::unordered_set<std::string_view> runs;
    for (size_t i = 0; i + kRun <= file.size(); ++i)
        runs.insert(std::string_view(file).substr(i, kRun));
    for (size_t i = 0; i + kRun <= wire.size(); ++i)
        if (runs.count(std::string_view(wire).substr(i, kRun)))
            return true;
    return false;
}

// One of the system's own reverse-mode announcements, sent by a client as a proxy would (in
// clear: the conversations that use this have no key).
bool SendAnnouncement(ScriptedMSNClient& client, const std::string& body) {
    const std::string payload = ReverseAnnouncementHeader() + body;
    return client.Switchboard().SendAll("MSG 91 N " + std::to_string(payload.size()) + "\r\n" +
                                        payload);
}

// The next reverse-mode announcement that reaches the client, read as a proxy reads it.
std::optional<ReverseAnnouncement> NextAnnouncement(ScriptedMSNClient& client) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (auto c = ReadMSNCommand(client.Switchboard(), client.Protocol(), true,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())))
        if (c->Command() == "MSG" && GetHeaderValue(c->payload, "KrelFtp") == "Reverse")
            return ParseReverseAnnouncement(c->payload.substr(0, c->payload.find("\r\n\r\n") + 4),
                                            PayloadBody(c->payload));
    return std::nullopt;
}

std::string CancelBody(uint32_t cookie) {
    return "Invitation-Command: CANCEL\r\nInvitation-Cookie: " + std::to_string(cookie) +
           "\r\nCancel-Code: REJECT\r\n\r\n";
}

const std::map<std::string, int> kQuietPorts = {{"KrelFTPPort", 0}, {"EnableWinXPUPnPNAT", 0}};

class MSNFileTransfer : public ::testing::Test {
protected:
    // Alice through a proxy of this process, Bob directly at the service; in conversation.
    // Bob's client ignores the request Alice's proxy sends him; the test moves the proxy's
    // clock past the request's wait, after which Alice's messages go to Bob in clear.
    void StartWithBobWithoutTheSystem(bool blockInvitations) {
        proxies = std::make_unique<SecureProxies>(ns.Address(), 1);
        SetIntSetting(KrelFTPPort, 0);
        SetIntSetting(EnableWinXPUPnPNAT, 0);
        SetIntSetting(BlockInviteAndMsnFtp, blockInvitations ? 1 : 0);
        proxies->Start();
        ASSERT_TRUE(alice.Login(proxies->DirectAddress(0))) << alice.Error();
        ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();
        OpenConversation(alice, bob);
        ASSERT_TRUE(NextOwnMessage(bob)) << "no request reached Bob";
        proxies->Advance(CSession::kRequestWaitSeconds + 1);
    }
    // Alice and Bob, each through a proxy of this process, in a conversation that has its key.
    void StartTwoProxiesWithAKey() {
        proxies = std::make_unique<SecureProxies>(ns.Address(), 2);
        SetIntSetting(KrelFTPPort, 0);
        SetIntSetting(EnableWinXPUPnPNAT, 0);
        proxies->Start();
        ASSERT_TRUE(alice.Login(proxies->DirectAddress(0))) << alice.Error();
        ASSERT_TRUE(bob.Login(proxies->DirectAddress(1))) << bob.Error();
        OpenConversation(alice, bob);
        ASSERT_TRUE(alice.SendText("the key first"));
        ASSERT_EQ(NextText(bob), "the key first");
    }
    // Alice and Bob, each through a program of their own, in an encrypted conversation.
    // Alice's acceptances cross the switchboard readable, so that the connection between the
    // proxies can be sent through a tap.
    void StartTwoPrograms() {
        auto settingsA = kQuietPorts;
        settingsA["DontEncryptRequestWithIp"] = 1;
        programA = std::make_unique<MSNProgramUnderTest>(ns.Address(), settingsA);
        programB = std::make_unique<MSNProgramUnderTest>(ns.Address(), kQuietPorts);
        ASSERT_TRUE(programA->WaitListening()) << programA->Log();
        ASSERT_TRUE(programB->WaitListening()) << programB->Log();
        ASSERT_TRUE(alice.Login(programA->DirectAddress())) << alice.Error();
        ASSERT_TRUE(bob.Login(programB->DirectAddress())) << bob.Error();
        OpenConversation(alice, bob);
    }
    // Waits for the next of the system's own messages on the client's switchboard.
    static bool NextOwnMessage(ScriptedMSNClient& client) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (auto c = ReadMSNCommand(client.Switchboard(), client.Protocol(), true,
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now())))
            if (c->Command() == "MSG" &&
                GetHeaderValue(c->payload, "Content-Type") == "text/x-velmar")
                return true;
        return false;
    }
    static std::string Invite(size_t size, uint32_t cookie = 4242) {
        return "Application-Name: File Transfer\r\nApplication-GUID: " + std::string(kGuid) +
               "\r\nInvitation-Command: INVITE\r\nInvitation-Cookie: " + std::to_string(cookie) +
               "\r\nApplication-File: notes.bin\r\nApplication-FileSize: " + std::to_string(size) +
               "\r\nConnectivity: N\r\n\r\n";
    }
    static std::string Accept(uint32_t cookie = 4242) {
        return "Invitation-Command: ACCEPT\r\nInvitation-Cookie: " + std::to_string(cookie) +
               "\r\nLaunch-Application: FALSE\r\nRequest-Data: IP-Address:\r\n\r\n";
    }
    static std::string AcceptWithAddress(uint16_t port, uint32_t cookie = 4242) {
        return "Invitation-Command: ACCEPT\r\nInvitation-Cookie: " + std::to_string(cookie) +
               "\r\nIP-Address: 127.0.0.1\r\n"
               "Port: " +
               std::to_string(port) + "\r\nPortX: " + std::to_string(port ^ 0x3141) +
               "\r\nAuthCookie: 8123\r\nLaunch-Application: FALSE\r\nRequest-Data: "
               "IP-Address:\r\n\r\n";
    }
    // Alice offers the file, Bob accepts, Alice announces where she listens; returns the
    // acceptance as Bob received it.
    std::optional<std::string> Negotiate(ScriptedMSNClient& alice, ScriptedMSNClient& bob,
                                         const std::string& file, uint16_t alicePort) {
        EXPECT_TRUE(SendInvitation(alice, Invite(file.size())));
        auto invite = NextMessage(bob, "text/x-msmsgsinvite");
        if (!invite || GetHeaderValue(*invite, "Invitation-Command") != "INVITE")
            return std::nullopt;
        EXPECT_TRUE(SendInvitation(bob, Accept()));
        auto accept = NextMessage(alice, "text/x-msmsgsinvite");
        if (!accept || GetHeaderValue(*accept, "Invitation-Command") != "ACCEPT")
            return std::nullopt;
        EXPECT_TRUE(SendInvitation(alice, AcceptWithAddress(alicePort)));
        return NextMessage(bob, "text/x-msmsgsinvite");
    }
    // Negotiate, then Bob's client fetches the file from the address his acceptance names: what
    // came of it, and in error what went wrong.
    std::string OfferAndFetch(const std::string& file, FtpSender& sender, std::string* error) {
        auto accepted = Negotiate(alice, bob, file, sender.Port());
        if (!accepted) {
            *error = "the transfer was not accepted";
            return {};
        }
        return ReceiveFile(GetHeaderValue(*accepted, "IP-Address") + ":" +
                               GetHeaderValue(*accepted, "Port"),
                           file.size(), error);
    }

    FreshHome home;
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{12, &sb};
    ScriptedMSNClient alice{"alice@example.com", 12};
    ScriptedMSNClient bob{"bob@example.com", 12};
    std::unique_ptr<SecureProxies> proxies;
    std::unique_ptr<MSNProgramUnderTest> programA;
    std::unique_ptr<MSNProgramUnderTest> programB;
};

TEST_F(MSNFileTransfer, MegabyteCrossesTwoProxiesEncrypted) {
    ASSERT_NO_FATAL_FAILURE(StartTwoPrograms());
    TransferTap tap(sb);

    const std::string file = MakeFile(1024 * 1024);
    FtpSender sender(file);
    auto accepted = Negotiate(alice, bob, file, sender.Port());
    ASSERT_TRUE(accepted.has_value());
    // Alice's proxy announced a port of its own, not Alice's.
    ASSERT_FALSE(tap.ProxyAddress().empty());
    EXPECT_NE(tap.ProxyAddress(), "127.0.0.1:" + std::to_string(sender.Port()));
    // Bob's proxy sends Bob to itself.
    const std::string ip = GetHeaderValue(*accepted, "IP-Address");
    const int port = std::stoi(GetHeaderValue(*accepted, "Port"));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(std::stoi(GetHeaderValue(*accepted, "PortX")), port ^ 0x3141);
    EXPECT_NE(port, sender.Port());
    EXPECT_NE(port, tap.Port());

    std::string error;
    const std::string received = ReceiveFile(ip + ":" + std::to_string(port), file.size(), &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(received == file) << received.size() << " bytes arrived";
    EXPECT_EQ(sender.Result(), "");

    const std::string wire = tap.Recorded();
    EXPECT_GT(wire.size(), file.size());
    EXPECT_NE(wire.find("VER MSNFTP KRELFTP\r\n"), std::string::npos);
    EXPECT_NE(wire.find("VER MSNFTP KRELFTPPRO\r\n"), std::string::npos);
    EXPECT_EQ(wire.find("USR bob@example.com"), std::string::npos);
    EXPECT_FALSE(WireShowsTheFile(file, wire));
    for (MSNProgramUnderTest* program : {programA.get(), programB.get()})
        EXPECT_EQ(program->Log().find("this file transfer goes in clear"), std::string::npos)
            << program->Log();
}

// A party on the path between the proxies takes their markers off the "VER" lines: neither
// proxy learns that the other seals, so the file crosses in clear, and each user is told.
TEST_F(MSNFileTransfer, TransferStrippedOfItsMarkersGoesInClearAndBothUsersAreTold) {
    ASSERT_NO_FATAL_FAILURE(StartTwoPrograms());
    TransferTap tap(sb, [](std::string bytes) {
        for (const std::string marker : {" KRELFTPPRO", " KRELFTP"})
            for (size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker))
                bytes.erase(at, marker.size());
        return bytes;
    });

    const std::string file = MakeFile(64 * 1024);
    FtpSender sender(file);
    std::string error;
    const std::string received = OfferAndFetch(file, sender, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(received == file);
    EXPECT_EQ(sender.Result(), "");
    EXPECT_TRUE(WireShowsTheFile(file, tap.Recorded()));

    const auto told = [](MSNProgramUnderTest& program, const char* peer) {
        const std::string line = "Notice: Unencrypted: " + std::string(peer) +
                                 " (this file transfer goes in clear; the chat stays encrypted)";
        EXPECT_TRUE(WaitFor([&] { return program.Log().find(line) != std::string::npos; }))
            << program.Log();
        const std::string log = program.Log();
        EXPECT_EQ(log.find(line), log.rfind(line)) << "told more than once";
    };
    told(*programA, "bob@example.com");
    told(*programB, "alice@example.com");
}

// A party on the path between the proxies that changes one bit of the sealed file: the receiving
// proxy refuses the block and ends the transfer, and Bob's client never gets a changed byte.
TEST_F(MSNFileTransfer, SealedFileChangedOnThePathEndsTheTransferWithoutAWrongByte) {
    ASSERT_NO_FATAL_FAILURE(StartTwoPrograms());
    std::atomic<bool> changed{false};
    // Only the file comes in pieces this large (the command lines are short).
    TransferTap tap(sb, [&](std::string bytes) {
        if (bytes.size() > 4096 && !changed.exchange(true))
            bytes[bytes.size() / 2] ^= 0x20;
        return bytes;
    });

    const std::string file = MakeFile(1024 * 1024);
    FtpSender sender(file);
    std::string error;
    const std::string received = OfferAndFetch(file, sender, &error);
    EXPECT_TRUE(changed);
    EXPECT_NE(error, "");
    EXPECT_LT(received.size(), file.size());
    EXPECT_TRUE(received == file.substr(0, received.size())) << received.size() << " bytes";
    (void)sender.Result();
}

TEST_F(MSNFileTransfer, PeerWithoutTheSystemGetsTheTransferInClear) {
    StartWithBobWithoutTheSystem(false);

    const std::string file = MakeFile(256 * 1024);
    FtpSender sender(file);
    auto accepted = Negotiate(alice, bob, file, sender.Port());
    ASSERT_TRUE(accepted.has_value());
    const std::string address =
        GetHeaderValue(*accepted, "IP-Address") + ":" + GetHeaderValue(*accepted, "Port");
    // Bob is sent to Alice's proxy, which carries the transfer to Alice: the file that
    // reaches Bob there is the one Alice's client serves.
    EXPECT_NE(GetHeaderValue(*accepted, "Port"), std::to_string(sender.Port()));
    std::string error;
    const std::string received = ReceiveFile(address, file.size(), &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(received == file);
    EXPECT_EQ(sender.Result(), "");
}

TEST_F(MSNFileTransfer, BlockedInvitationIsRefusedWithReject) {
    StartWithBobWithoutTheSystem(true);

    // Bob, without the system, offers Alice a file; her proxy refuses it for her.
    ASSERT_TRUE(SendInvitation(bob, Invite(1000)));
    auto answer = NextMessage(bob, "text/x-msmsgsinvite");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(GetHeaderValue(*answer, "Invitation-Command"), "CANCEL");
    EXPECT_EQ(GetHeaderValue(*answer, "Cancel-Code"), "REJECT");
    EXPECT_EQ(GetHeaderValue(*answer, "Invitation-Cookie"), "4242");
    auto notice = NextMessage(alice, "text/plain");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, Text(kTextInvitationBlocked));
    // Her own invitations still pass.
    ASSERT_TRUE(SendInvitation(alice, Invite(10)));
    auto offer = NextMessage(bob, "text/x-msmsgsinvite");
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(GetHeaderValue(*offer, "Invitation-Command"), "INVITE");
}

TEST_F(MSNFileTransfer, HeadlessProgramRefusesAnUnencryptedOfferItCannotAskAbout) {
    // The program without a window, "KrelFTPAsk" 1 (ask): nobody can be asked.
    MSNProgramUnderTest program(ns.Address(), kQuietPorts);
    ASSERT_TRUE(program.WaitListening()) << program.Log();
    ASSERT_TRUE(alice.Login(program.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();
    OpenConversation(alice, bob);

    ASSERT_TRUE(SendInvitation(bob, Invite(1000)));
    auto answer = NextMessage(bob, "text/x-msmsgsinvite");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(GetHeaderValue(*answer, "Invitation-Command"), "CANCEL");
    EXPECT_EQ(GetHeaderValue(*answer, "Cancel-Code"), "REJECT");
    auto notice = NextMessage(alice, "text/plain");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, Text(kTextInvitationBlocked));
    EXPECT_TRUE(WaitFor([&] {
        return program.Log().find("The file \"notes.bin\" from bob@example.com cannot be sent "
                                  "encrypted and was refused") != std::string::npos;
    })) << program.Log();
}

// ---- P2P messages: their data is encrypted once the peer's proxy announced it ----

constexpr const char* kP2PType = "application/x-msnmsgrp2p";

// A P2P message of session 7 with the data, as a client sends it.
std::string P2PMessage(const std::string& to, const std::string& data) {
    auto word = [](size_t v) {
        std::string w(4, '\0');
        for (int i = 0; i < 4; ++i)
            w[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        return w;
    };
    std::string header(48, '\0');
    header.replace(0, 4, word(7));
    header.replace(16, 4, word(data.size())); // the total size
    header.replace(24, 4, word(data.size())); // this message's length
    return "MIME-Version: 1.0\r\nContent-Type: " + std::string(kP2PType) + "\r\nP2P-Dest: " + to +
           "\r\n\r\n" + header + data + word(0x01000000u);
}

bool SendP2P(ScriptedMSNClient& client, const std::string& payload) {
    return client.Switchboard().SendAll("MSG 91 D " + std::to_string(payload.size()) + "\r\n" +
                                        payload);
}

// The payload of the next P2P message on the client's switchboard.
std::optional<std::string> NextP2P(ScriptedMSNClient& client) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (auto c = ReadMSNCommand(client.Switchboard(), client.Protocol(), true,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())))
        if (c->Command() == "MSG" && GetHeaderValue(c->payload, "Content-Type") == kP2PType)
            return c->payload;
    return std::nullopt;
}

// The payloads of the P2P messages the switchboard relayed, in order.
std::vector<std::string> P2PAtTheSwitchboard(ScriptedSwitchboard& sb) {
    std::vector<std::string> out;
    for (const auto& c : sb.Received())
        if (c.Command() == "MSG" && GetHeaderValue(c.payload, "Content-Type") == kP2PType)
            out.push_back(c.payload);
    return out;
}

// Three P2P messages: Alice to Bob, Bob to Alice, Alice to Bob.
struct P2PStep {
    bool fromAlice;
    const char* data;
};
constexpr P2PStep kP2PSteps[] = {
    {true, "first P2P data of Alice"},
    {false, "P2P data of Bob"},
    {true, "second P2P data of Alice"},
};

std::string StepMessage(const P2PStep& step) {
    return P2PMessage(step.fromAlice ? "bob@example.com" : "alice@example.com", step.data);
}

// Each step's message reaches the other client as it was sent, with nothing of the system in
// it. What the switchboard saw is returned.
std::vector<std::string> ExchangeP2P(ScriptedMSNClient& alice, ScriptedMSNClient& bob,
                                     ScriptedSwitchboard& sb) {
    for (const P2PStep& step : kP2PSteps) {
        SCOPED_TRACE(step.data);
        const std::string sent = StepMessage(step);
        EXPECT_TRUE(SendP2P(step.fromAlice ? alice : bob, sent));
        const auto received = NextP2P(step.fromAlice ? bob : alice);
        if (!received) {
            ADD_FAILURE() << "the P2P message did not arrive";
            return {};
        }
        EXPECT_EQ(PayloadBody(*received), PayloadBody(sent));
        EXPECT_EQ(GetHeaderValue(*received, "Krel-P2P-Encryption"), "");
        EXPECT_EQ(GetHeaderValue(*received, "KeyNum"), "");
    }
    return P2PAtTheSwitchboard(sb);
}

bool ShowsData(const std::string& payload, const std::string& data) {
    return PayloadBody(payload).find(data) != std::string::npos;
}

// Each proxy with a conversation key adds "Krel-P2P-Encryption: ON" to the P2P messages it
// sends; one that read it from the peer encrypts the data of its P2P messages from then on.
TEST_F(MSNFileTransfer, TwoProxiesEncryptP2PDataOnceThePeersProxyAnnouncedIt) {
    ASSERT_NO_FATAL_FAILURE(StartTwoProxiesWithAKey());

    const auto relayed = ExchangeP2P(alice, bob, sb);
    ASSERT_EQ(relayed.size(), 3u);
    for (const std::string& payload : relayed)
        EXPECT_EQ(GetHeaderValue(payload, "Krel-P2P-Encryption"), "ON");
    // Alice's proxy had not yet heard of Bob's: her first data went in clear.
    EXPECT_TRUE(ShowsData(relayed[0], kP2PSteps[0].data));
    for (const size_t i : {1u, 2u}) {
        EXPECT_FALSE(ShowsData(relayed[i], kP2PSteps[i].data)) << i;
        EXPECT_NE(GetHeaderValue(relayed[i], "KeyNum"), "") << i;
    }
    for (const char* peer : {"alice@example.com", "bob@example.com"})
        EXPECT_EQ(proxies->notices->Count(FormatText(kTextP2PInClear, peer)), 0) << peer;
}

// The relayed command without the proxies' P2P announcement (its length follows).
std::string WithoutP2PAnnouncement(const std::string& command) {
    const size_t lineEnd = command.find("\r\n");
    const std::string payload = command.substr(lineEnd + 2);
    const size_t blank = payload.find("\r\n\r\n");
    if (blank == std::string::npos || GetHeaderValue(payload, "Content-Type") != kP2PType)
        return command;
    std::string header = payload.substr(0, blank + 4);
    RemoveHeader(header, "Krel-P2P-Encryption");
    const std::string out = header + payload.substr(blank + 4);
    const std::string line = command.substr(0, lineEnd);
    return line.substr(0, line.rfind(' ') + 1) + std::to_string(out.size()) + "\r\n" + out;
}

// A party on the path takes the announcement off every P2P message: neither proxy encrypts
// its P2P data, and each user is told once, while the chat stays encrypted.
TEST_F(MSNFileTransfer, P2PStrippedOfTheAnnouncementGoesInClearAndBothUsersAreToldOnce) {
    ASSERT_NO_FATAL_FAILURE(StartTwoProxiesWithAKey());
    sb.SetRelayFilter(WithoutP2PAnnouncement);

    const auto relayed = ExchangeP2P(alice, bob, sb);
    ASSERT_EQ(relayed.size(), 3u);
    for (size_t i = 0; i < relayed.size(); ++i)
        EXPECT_TRUE(ShowsData(relayed[i], kP2PSteps[i].data)) << i;
    for (const char* peer : {"alice@example.com", "bob@example.com"})
        EXPECT_EQ(proxies->notices->Count(FormatText(kTextP2PInClear, peer)), 1) << peer;
    // The chat itself is still encrypted.
    ASSERT_TRUE(bob.SendText("still private"));
    ASSERT_EQ(NextText(alice), "still private");
    const std::string lastText = sb.Received().back().payload;
    EXPECT_NE(GetHeaderValue(lastText, "KeyNum"), "");
    EXPECT_EQ(lastText.find("still private"), std::string::npos);
    sb.SetRelayFilter({});
}

// A peer without the system sends no such header, and the conversation has no key: the P2P
// messages pass unchanged both ways.
TEST_F(MSNFileTransfer, P2PWithAPeerWithoutTheSystemStaysInClear) {
    StartWithBobWithoutTheSystem(false);
    const auto relayed = ExchangeP2P(alice, bob, sb);
    ASSERT_EQ(relayed.size(), 3u);
    for (size_t i = 0; i < relayed.size(); ++i) {
        EXPECT_EQ(PayloadBody(relayed[i]), PayloadBody(StepMessage(kP2PSteps[i]))) << i;
        EXPECT_EQ(GetHeaderValue(relayed[i], "Krel-P2P-Encryption"), "") << i;
    }
}

// ---- The reverse mode: the inviting side is behind NAT, the invited side's proxy listens ----

TEST_F(MSNFileTransfer, ReverseTransferCrossesTwoProxiesEncryptedFromTheInvitersSide) {
    // Alice's proxy cannot be reached; Bob's waits for it on the first free port from its
    // KrelFTPPort.
    const auto bobsPort = static_cast<uint16_t>(
        std::stoi(GetSocketPort(CreateListeningSocket(0, false).Get(), false)));
    auto aliceSettings = kQuietPorts;
    aliceSettings["KrelFTPReverse"] = 1;
    // Alice's acceptance crosses the switchboard readable.
    aliceSettings["DontEncryptRequestWithIp"] = 1;
    auto bobSettings = kQuietPorts;
    bobSettings["KrelFTPPort"] = bobsPort;
    MSNProgramUnderTest proxyA(ns.Address(), aliceSettings);
    MSNProgramUnderTest proxyB(ns.Address(), bobSettings);
    ASSERT_TRUE(proxyA.WaitListening()) << proxyA.Log();
    ASSERT_TRUE(proxyB.WaitListening()) << proxyB.Log();
    ASSERT_TRUE(alice.Login(proxyA.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(proxyB.DirectAddress())) << bob.Error();
    OpenConversation(alice, bob);
    std::mutex relayedLock;
    std::vector<std::string> relayed;
    sb.SetRelayFilter([&](const std::string& command) {
        std::lock_guard lock(relayedLock);
        relayed.push_back(command);
        return command;
    });

    const std::string file = MakeFile(1024 * 1024);
    FtpSender sender(file);
    auto accepted = Negotiate(alice, bob, file, sender.Port());
    ASSERT_TRUE(accepted.has_value());
    // Bob's proxy sends Bob to itself, as for any transfer it carries.
    const std::string ip = GetHeaderValue(*accepted, "IP-Address");
    const int port = std::stoi(GetHeaderValue(*accepted, "Port"));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_NE(port, bobsPort);
    EXPECT_NE(port, sender.Port());
    std::string error;
    const std::string received = ReceiveFile(ip + ":" + std::to_string(port), file.size(), &error);
    // Both clients saw a clean "VER" line: each proxy's marker was taken by the other, which
    // only a proxy holding the conversation's keys does, and with both markers exchanged the
    // stream between them is sealed. (The proxies' own addresses leave no room for a recorder
    // between them here; MegabyteCrossesTwoProxiesEncrypted records that stream.)
    EXPECT_EQ(error, "");
    EXPECT_TRUE(received == file) << received.size() << " bytes arrived";
    EXPECT_EQ(sender.Result(), "");

    // The proxies met: Alice's connected to the port Bob's announced, which took it.
    const std::string bobs = std::to_string(bobsPort);
    EXPECT_NE(proxyA.Log().find("Connected to 127.0.0.1:" + bobs + " using Direct mode"),
              std::string::npos)
        << proxyA.Log();
    EXPECT_NE(proxyB.Log().find("Connection received from 127.0.0.1 on port " + bobs + " "),
              std::string::npos)
        << proxyB.Log();
    // On the switchboard: both announcements encrypted like chat texts, and Alice's acceptance
    // without an address.
    std::lock_guard lock(relayedLock);
    int announcements = 0;
    int reverseAcceptances = 0;
    for (const std::string& command : relayed) {
        const std::string payload = command.substr(command.find("\r\n") + 2);
        if (GetHeaderValue(payload, "KrelFtp") == "Reverse") {
            ++announcements;
            EXPECT_NE(GetHeaderValue(payload, "KeyNum"), "");
            EXPECT_EQ(payload.find("Cookie:"), std::string::npos) << payload;
        }
        const std::string body = PayloadBody(payload);
        if (GetHeaderValue(body, "Invitation-Command") == "ACCEPT" &&
            !GetHeaderValue(body, "IP-Address").empty()) {
            ++reverseAcceptances;
            for (const char* field : {"IP-Address", "Port", "PortX"})
                EXPECT_EQ(GetHeaderValue(body, field), kReverseAddress) << field;
        }
    }
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(reverseAcceptances, 1);
}

// Bob's client plays the inviting proxy behind NAT: it announces the cookie and invites.
TEST_F(MSNFileTransfer, InvitedProxyListensForTheInvitersProxyUntilCancelledOrTimedOut) {
    StartWithBobWithoutTheSystem(false);
    SetIntSetting(KrelFTPAsk, 0); // Bob's offers come unencrypted: accepted without a question
    uint32_t cookie = 700;
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "timed out");
        ++cookie;
        ASSERT_TRUE(SendAnnouncement(bob, ReverseAnnouncementBody(cookie)));
        ASSERT_TRUE(SendInvitation(bob, Invite(1000, cookie)));
        auto invite = NextMessage(alice, "text/x-msmsgsinvite");
        ASSERT_TRUE(invite.has_value());
        ASSERT_TRUE(SendInvitation(alice, Accept(cookie)));
        // Alice's proxy tells the inviting side where to come, then passes the acceptance on.
        auto announced = NextAnnouncement(bob);
        ASSERT_TRUE(announced.has_value());
        EXPECT_EQ(announced->cookie, cookie);
        EXPECT_EQ(announced->address, "127.0.0.1");
        auto accept = NextMessage(bob, "text/x-msmsgsinvite");
        ASSERT_TRUE(accept.has_value());
        EXPECT_EQ(GetHeaderValue(*accept, "Invitation-Command"), "ACCEPT");
        EXPECT_TRUE(TestSocket::Connect("127.0.0.1", announced->port).Valid());

        if (cancel)
            ASSERT_TRUE(SendInvitation(alice, CancelBody(cookie)));
        else
            proxies->Advance(CMSNTransfers::kReverseListenSeconds);
        EXPECT_TRUE(
            WaitFor([&] { return !TestSocket::Connect("127.0.0.1", announced->port).Valid(); }));
        if (cancel)
            continue;
        // The inviting side's acceptance then finds nobody waiting: the transfer is called off.
        std::string reverse = AcceptWithAddress(1, cookie);
        SetReverseAddress(reverse, false);
        ASSERT_TRUE(SendInvitation(bob, reverse));
        auto answer = NextMessage(alice, "text/x-msmsgsinvite");
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(GetHeaderValue(*answer, "Invitation-Command"), "CANCEL");
        EXPECT_EQ(GetHeaderValue(*answer, "Cancel-Code"), "FTTIMEOUT");
    }
}

// Alice's proxy is behind NAT; Bob's client plays the invited proxy, which announces where it
// waits. Only a well-formed announcement turns the transfer around.
TEST_F(MSNFileTransfer, InvitersProxyConnectsToTheAnnouncedPortAndIgnoresMalformedAnnouncements) {
    StartWithBobWithoutTheSystem(false);
    SetIntSetting(KrelFTPReverse, 1);
    TestListener bobsProxy;
    const std::string port = std::to_string(bobsProxy.Port());
    struct Case {
        const char* what;
        uint32_t cookie;
        std::string announcement;
        bool reverse;
    };
    const Case cases[] = {
        {"port 0", 801, "Cookie: 801\r\nIP-Address: 127.0.0.1\r\nPort: 0", false},
        {"no cookie", 802, "IP-Address: 127.0.0.1\r\nPort: " + port, false},
        {"well formed", 803, ReverseAnnouncementBody(803, "127.0.0.1", bobsProxy.Port()), true},
    };
    const std::string file = MakeFile(64 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpSender sender(file);
        ASSERT_TRUE(SendInvitation(alice, Invite(file.size(), c.cookie)));
        auto asked = NextAnnouncement(bob);
        ASSERT_TRUE(asked.has_value());
        EXPECT_EQ(asked->cookie, c.cookie);
        EXPECT_FALSE(asked->HasAddress());
        ASSERT_TRUE(NextMessage(bob, "text/x-msmsgsinvite").has_value());
        ASSERT_TRUE(SendAnnouncement(bob, c.announcement));
        ASSERT_TRUE(SendInvitation(bob, Accept(c.cookie)));
        ASSERT_TRUE(NextMessage(alice, "text/x-msmsgsinvite").has_value());
        ASSERT_TRUE(SendInvitation(alice, AcceptWithAddress(sender.Port(), c.cookie)));
        auto accepted = NextMessage(bob, "text/x-msmsgsinvite");
        ASSERT_TRUE(accepted.has_value());

        std::string error;
        std::string received;
        if (c.reverse) {
            EXPECT_EQ(GetHeaderValue(*accepted, "IP-Address"), kReverseAddress);
            EXPECT_EQ(GetHeaderValue(*accepted, "Port"), kReverseAddress);
            TestSocket fromProxy = bobsProxy.Accept(10s);
            ASSERT_TRUE(fromProxy.Valid());
            received = ReceiveFileOn(fromProxy, file.size(), &error);
        } else {
            const std::string ip = GetHeaderValue(*accepted, "IP-Address");
            EXPECT_EQ(ip, "127.0.0.1");
            received =
                ReceiveFile(ip + ":" + GetHeaderValue(*accepted, "Port"), file.size(), &error);
            EXPECT_FALSE(bobsProxy.Accept(0ms).Valid());
        }
        EXPECT_EQ(error, "");
        EXPECT_TRUE(received == file);
        EXPECT_EQ(sender.Result(), "");
    }
}

// ---- The question before an unencrypted transfer, in one process ----

// The interface's side: holds each file-transfer question until the test answers it, or
// answers at once with the question's time-out answer (as a program without a window does).
class TransferQuestions : public ::testsupport::GuiRecorder {
public:
    explicit TransferQuestions(bool hold) : GuiRecorder(false), m_hold(hold) { Attach(); }
    ~TransferQuestions() override { Detach(); }
    TransferQuestions(const TransferQuestions&) = delete;
    TransferQuestions& operator=(const TransferQuestions&) = delete;
    struct Asked {
        GuiQuestion question;
        std::shared_ptr<GuiPayload> details;
    };
    std::optional<Asked> Next(std::chrono::milliseconds limit = 15s) {
        std::unique_lock lock(m_lock);
        if (!m_changed.wait_for(lock, limit, [&] { return !m_asked.empty(); }))
            return std::nullopt;
        Asked asked = std::move(m_asked.front());
        m_asked.pop_front();
        return asked;
    }
    int Count() {
        std::lock_guard lock(m_lock);
        return m_count;
    }

protected:
    void OnQuestion(GuiMessage message, const GuiQuestion& question) override {
        if (message != GuiMessage::AskFileTransfer) {
            ::testsupport::GuiRecorder::OnQuestion(message, question);
            return;
        }
        std::lock_guard lock(m_lock);
        ++m_count;
        if (!m_hold) {
            (void)AnswerQuestion(question, question.timeoutAnswer);
            return;
        }
        Asked asked;
        asked.question.prefix = question.prefix;
        asked.question.id = question.id;
        asked.question.answerAfter = question.answerAfter;
        asked.question.timeoutAnswer = question.timeoutAnswer;
        asked.details = question.details;
        m_asked.push_back(std::move(asked));
        m_changed.notify_all();
    }

private:
    const bool m_hold;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Asked> m_asked;
    int m_count = 0;
};

class MSNTransferQuestion : public ::testing::Test {
protected:
    // Alice through the proxy, Bob (without the system) directly at the service, in
    // conversation: the conversation has no key, so Bob's files cannot be encrypted.
    void Start(int ask) {
        SetIntSetting(KrelFTPAsk, ask);
        proxies.Start();
        ASSERT_TRUE(alice.Login(proxies.DirectAddress(0))) << alice.Error();
        ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();
        OpenConversation(alice, bob);
    }
    static std::string Offer(int cookie) {
        return "Application-Name: File Transfer\r\nApplication-GUID: " + std::string(kGuid) +
               "\r\nInvitation-Command: INVITE\r\nInvitation-Cookie: " + std::to_string(cookie) +
               "\r\nApplication-File: report.pdf\r\nApplication-FileSize: 73000\r\n"
               "Connectivity: N\r\n\r\n";
    }
    // Alice is offered the file: the invitation reaches her client.
    void ExpectOfferedToAlice(int cookie) {
        auto invite = NextMessage(alice, "text/x-msmsgsinvite");
        ASSERT_TRUE(invite.has_value());
        EXPECT_EQ(GetHeaderValue(*invite, "Invitation-Command"), "INVITE");
        EXPECT_EQ(GetHeaderValue(*invite, "Invitation-Cookie"), std::to_string(cookie));
    }
    // Refused for Alice: Bob is told REJECT, Alice sees the blocked notice.
    void ExpectRefused(int cookie) {
        auto answer = NextMessage(bob, "text/x-msmsgsinvite");
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(GetHeaderValue(*answer, "Invitation-Command"), "CANCEL");
        EXPECT_EQ(GetHeaderValue(*answer, "Cancel-Code"), "REJECT");
        EXPECT_EQ(GetHeaderValue(*answer, "Invitation-Cookie"), std::to_string(cookie));
        auto notice = NextMessage(alice, "text/plain");
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(*notice, Text(kTextInvitationBlocked));
    }

    FreshHome home;
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{12, &sb};
    SecureProxies proxies{ns.Address(), 1};
    ScriptedMSNClient alice{"alice@example.com", 12};
    ScriptedMSNClient bob{"bob@example.com", 12};
};

TEST_F(MSNTransferQuestion, TheOfferWaitsForTheUsersAnswerAndFollowsIt) {
    TransferQuestions questions(true);
    Start(1);
    for (const auto& [cookie, answer] :
         {std::pair{501, Answer::Accept}, std::pair{502, Answer::Deny}}) {
        SCOPED_TRACE(cookie);
        ASSERT_TRUE(SendInvitation(bob, Offer(cookie)));
        auto asked = questions.Next();
        ASSERT_TRUE(asked.has_value());
        EXPECT_EQ(asked->question.prefix, "KrelFtpEvent");
        EXPECT_EQ(asked->question.answerAfter, 20s);
        EXPECT_EQ(asked->question.timeoutAnswer, Answer::Deny);
        const auto* offer = dynamic_cast<const FileTransferOffer*>(asked->details.get());
        ASSERT_NE(offer, nullptr);
        EXPECT_EQ(offer->peer, "bob@example.com");
        EXPECT_EQ(offer->fileName, "report.pdf");
        EXPECT_EQ(offer->fileSize, 73000u);
        // Bob's text after the offer waits behind it: the conversation's thread waits for
        // the answer, so the offer's outcome reaches Alice first.
        ASSERT_TRUE(bob.SendText("did you get it?"));
        ASSERT_TRUE(AnswerQuestion(asked->question, answer));
        if (answer == Answer::Accept)
            ExpectOfferedToAlice(cookie);
        else
            ExpectRefused(cookie);
        EXPECT_EQ(NextText(alice), "did you get it?");
    }
    EXPECT_EQ(questions.Count(), 2);
}

TEST_F(MSNTransferQuestion, SettingAndAMissingWindowDecideWithoutWaiting) {
    struct Case {
        int ask;
        bool accepted;
        int questions;
    };
    Start(0);
    for (const Case c : {Case{0, true, 0}, Case{2, false, 0}, Case{1, false, 1}}) {
        SCOPED_TRACE(c.ask);
        TransferQuestions questions(false); // answers as a program without a window
        SetIntSetting(KrelFTPAsk, c.ask);
        const int cookie = 600 + c.ask;
        ASSERT_TRUE(SendInvitation(bob, Offer(cookie)));
        if (c.accepted)
            ExpectOfferedToAlice(cookie);
        else
            ExpectRefused(cookie);
        EXPECT_EQ(questions.Count(), c.questions);
    }
}

} // namespace
} // namespace krel
