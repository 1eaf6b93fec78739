// Throughput of an MSNFTP file transfer as two users see it: each user's client runs through a
// program of its own (the built KrelLite-MSN, two processes without a display), the invitation
// crosses the scripted MSN servers, and the MSNFTP connection runs from the receiving client
// through both programs to the sending client. The reference is the same transfer, with the
// same two clients, through two chained socat relays (the same two hops, started for each
// round). Each round measures both, one after the other; the figures are min / median / max
// over the rounds, for both sides and for the per-round ratio, and a goal counts as met when
// the median ratio reaches it.
//
// Two conversations are measured: an encrypted one (the two programs agree on a key and the
// transfer is sealed between them) and one in clear (the switchboard drops the programs' own
// messages, so neither learns that the other runs the system; the transfer then passes both
// programs unchanged). Each with two kinds of clients: as they come (Nagle's algorithm on) and
// with TCP_NODELAY, where every 2048-byte block of the sender leaves as a segment of its own.
// The sender writes one block of 2045 bytes per send, as MSNFTP clients do; the receiver reads
// 256 KiB at a time and takes the blocks out of its buffer. The time runs from the receiver's
// connect to the file's last byte, and the received file is compared with the sent one. The CPU
// time both relays used for each transfer is printed beside (the programs' from their CPU-time
// clocks, socat's as the children this process waited for).
//
//   bench_transfer [--megabytes M] [--rounds N] [--only encrypted|clear]

#include "BufferedSocketReader.h"
#include "MSNProgram.h"
#include "MSNScript.h"
#include "ProcessTimes.h"
#include "TempHome.h"
#include "foundation/HeaderLines.h"
#include "platform/Socket.h"
#include "platform/SpawnedProcess.h"
#include "session/SocketHelpers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace krel {
namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 2045;
constexpr size_t kReadBytes = 256 * 1024;
constexpr const char* kGuid = "{5D3E02AB-6190-11d3-BBBB-00C04F795683}";

struct Options {
    size_t megabytes = 100;
    int rounds = 5;
    // "encrypted" or "clear": only that conversation (for profiling one path).
    std::string only;
};

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "bench_transfer: %s\n", why.c_str());
    std::exit(1);
}

uint16_t PortOf(const CSocket& s) {
    uint32_t ip = 0;
    uint16_t port = 0;
    GetLocalEndpoint(s.Get(), ip, port);
    return port;
}

bool SendLine(int fd, const std::string& line) {
    return SendText(fd, line) == 0;
}

// A client's reading side: one buffer of 256 KiB, filled by one receive at a time, from which
// lines and blocks are taken.
class ClientReader {
public:
    explicit ClientReader(int fd) : m_in(fd, kReadBytes) {}

    std::optional<std::string> Line() {
        std::string_view line;
        if (!m_in.ReadLine(line))
            return std::nullopt;
        return std::string(line);
    }

    // The file's blocks into out (of the file's size); false when the stream breaks off or a
    // block does not fit.
    bool Blocks(std::string& out) {
        size_t done = 0;
        while (done < out.size()) {
            if (m_in.Held().size() < 3 && !m_in.Fill())
                return false;
            if (m_in.Held().size() < 3)
                continue;
            const auto* h = reinterpret_cast<const uint8_t*>(m_in.Held().data());
            const size_t n = h[1] | static_cast<size_t>(h[2]) << 8;
            if (h[0] != 0 || n > out.size() - done)
                return false;
            m_in.Take(3);
            size_t left = n;
            while (left > 0) {
                if (m_in.Held().empty() && !m_in.Fill())
                    return false;
                const std::string_view piece = m_in.Held().substr(0, left);
                std::memcpy(out.data() + done, piece.data(), piece.size());
                m_in.Take(piece.size());
                done += piece.size();
                left -= piece.size();
            }
        }
        return true;
    }

private:
    testsupport::BufferedSocketReader m_in;
};

// The sending client: listens, accepts one connection and serves the file in blocks of 2045
// bytes, one send each; empty on success, else what went wrong.
class FileSender {
public:
    FileSender(const std::string& file, bool noDelay) : m_listener(CreateListeningSocket(0, true)) {
        if (!m_listener)
            Fail("no listener for the sending client");
        m_port = PortOf(m_listener);
        m_result =
            std::async(std::launch::async, [this, &file, noDelay] { return Serve(file, noDelay); });
    }
    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Result() { return m_result.get(); }

private:
    std::string Serve(const std::string& file, bool noDelay) {
        CSocket s;
        if (AcceptWithTimeout(m_listener.Get(), s, nullptr, 20'000'000LL) != 1)
            return "no connection came to the sending client";
        m_listener.Close();
        (void)SetSocketBlocking(s.Get(), true);
        if (noDelay)
            (void)SetSocketNoDelay(s.Get());
        ClientReader in(s.Get());
        auto ver = in.Line();
        if (!ver || *ver != "VER MSNFTP\r\n" || !SendLine(s.Get(), "VER MSNFTP\r\n"))
            return "bad VER at the sender: " + ver.value_or("(none)");
        auto usr = in.Line();
        if (!usr || usr->rfind("USR ", 0) != 0 ||
            !SendLine(s.Get(), "FIL " + std::to_string(file.size()) + "\r\n"))
            return "bad USR at the sender: " + usr.value_or("(none)");
        auto tfr = in.Line();
        if (!tfr || *tfr != "TFR\r\n")
            return "bad TFR at the sender: " + tfr.value_or("(none)");
        std::string block(3 + kBlock, '\0');
        for (size_t offset = 0; offset < file.size(); offset += kBlock) {
            const size_t n = std::min(kBlock, file.size() - offset);
            block[1] = static_cast<char>(n & 0xff);
            block[2] = static_cast<char>(n >> 8);
            std::memcpy(block.data() + 3, file.data() + offset, n);
            if (SendAll(s.Get(), block.data(), 3 + n) != 0)
                return "the sender's send failed";
        }
        auto bye = in.Line();
        if (!bye || bye->rfind("BYE ", 0) != 0)
            return "no BYE at the sender";
        return {};
    }

    CSocket m_listener;
    uint16_t m_port = 0;
    std::future<std::string> m_result;
};

// The receiving client: connects, asks for the file and reads it. The seconds from the connect
// to the last byte; fails the run when anything goes wrong or the bytes differ.
double ReceiveFile(const std::string& address, const std::string& file, bool noDelay) {
    const size_t colon = address.rfind(':');
    uint32_t ip = 0;
    if (colon == std::string::npos || !ParseDottedIPv4(address.substr(0, colon), ip))
        Fail("bad address " + address);
    const auto port = static_cast<uint16_t>(std::stoi(address.substr(colon + 1)));
    const auto start = Clock::now();
    CSocket s = OpenTcpSocket();
    if (!s || StartConnect(s.Get(), ip, port) != ConnectStatus::Connected)
        Fail("the receiving client cannot connect to " + address);
    if (noDelay)
        (void)SetSocketNoDelay(s.Get());
    ClientReader in(s.Get());
    if (!SendLine(s.Get(), "VER MSNFTP\r\n"))
        Fail("the receiver's VER failed");
    auto ver = in.Line();
    if (!ver || *ver != "VER MSNFTP\r\n")
        Fail("bad VER at the receiver: " + ver.value_or("(none)"));
    if (!SendLine(s.Get(), "USR bob@example.com 8123\r\n"))
        Fail("the receiver's USR failed");
    auto fil = in.Line();
    if (!fil || *fil != "FIL " + std::to_string(file.size()) + "\r\n")
        Fail("bad FIL at the receiver: " + fil.value_or("(none)"));
    if (!SendLine(s.Get(), "TFR\r\n"))
        Fail("the receiver's TFR failed");
    std::string received(file.size(), '\0');
    if (!in.Blocks(received))
        Fail("the file broke off");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)SendLine(s.Get(), "BYE 16777989\r\n");
    if (received != file)
        Fail("the received file differs from the sent one");
    return seconds;
}

// ---- The reference: two chained socat relays ----

uint16_t FreePort() {
    CSocket probe = CreateListeningSocket(0, true);
    return PortOf(probe);
}

// socat listening on a free loopback port and relaying its one client to the target.
uint16_t StartSocat(CSpawnedProcess& socat, const std::string& target) {
    const uint16_t port = FreePort();
    if (!socat.Start({"socat", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                      "TCP4:" + target}))
        return 0;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (int i = 0; i < 500; ++i) {
        // Only looks whether it listens: a connect would take socat's one client.
        bool listening = false;
        if (FILE* f = std::fopen("/proc/net/tcp", "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, f))
                if (std::strstr(line, wanted) != nullptr && std::strstr(line, " 0A ") != nullptr)
                    listening = true;
            std::fclose(f);
        }
        if (listening)
            return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

double ThroughTwoSocatsOnce(const std::string& file, bool noDelay) {
    FileSender sender(file, noDelay);
    CSpawnedProcess first;
    CSpawnedProcess second;
    const uint16_t firstPort = StartSocat(first, sender.Address());
    const uint16_t secondPort =
        firstPort != 0 ? StartSocat(second, "127.0.0.1:" + std::to_string(firstPort)) : 0;
    if (secondPort == 0)
        Fail("socat does not start");
    const double seconds = ReceiveFile("127.0.0.1:" + std::to_string(secondPort), file, noDelay);
    const std::string result = sender.Result();
    if (!result.empty())
        Fail(result);
    return seconds;
}

// CPU seconds of the children this process has waited for.
double ChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The seconds of one transfer through two socat; cpu receives the CPU seconds both used.
double ThroughTwoSocats(const std::string& file, bool noDelay, double& cpu) {
    const double cpuBefore = ChildrenCpuSeconds();
    const double seconds = ThroughTwoSocatsOnce(file, noDelay);
    cpu = ChildrenCpuSeconds() - cpuBefore;
    return seconds;
}

// ---- Two programs, one per user, and the scripted MSN servers ----

std::string InvitationPayload(const std::string& body) {
    return "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgsinvite; charset=UTF-8\r\n\r\n" + body;
}

class Conversation {
public:
    // encrypted: the programs agree on a key; else the switchboard drops their own messages.
    explicit Conversation(bool encrypted) : m_encrypted(encrypted) {
        if (!encrypted)
            m_sb.SetRelayFilter([](const std::string& command) {
                return command.find("Content-Type: text/x-velmar") != std::string::npos
                           ? std::string()
                           : command;
            });
        std::map<std::string, int> settings = {{"KrelFTPPort", 0}, {"EnableWinXPUPnPNAT", 0}};
        // A file offered in a conversation without a key is taken without asking.
        if (!encrypted)
            settings["KrelFTPAsk"] = 0;
        m_a = std::make_unique<MSNProgramUnderTest>(m_ns.Address(), settings);
        m_b = std::make_unique<MSNProgramUnderTest>(m_ns.Address(), settings);
        if (!m_a->WaitListening() || !m_b->WaitListening())
            Fail("a program does not listen: " + m_a->Log() + m_b->Log());
        if (!m_alice.Login(m_a->DirectAddress()) || !m_bob.Login(m_b->DirectAddress()))
            Fail("log-in failed: " + m_alice.Error() + m_bob.Error());
        auto answered = std::async(std::launch::async, [&] { return m_bob.Answer(); });
        if (!m_alice.Call(m_bob.Account()) || !answered.get() || !m_alice.WaitJoin())
            Fail("no conversation: " + m_alice.Error() + m_bob.Error());
        m_opened = Clock::now();
    }

    // Waits until texts pass: with the key, or in clear once both programs stopped waiting for
    // the other's answer.
    void Settle() {
        if (!m_encrypted)
            std::this_thread::sleep_until(m_opened + std::chrono::seconds(14));
        if (!m_alice.SendText("settled?") || NextBody(m_bob, "text/plain") != "settled?")
            Fail("the conversation does not carry texts");
    }

    // Alice offers the file, Bob accepts, Alice's client announces where it listens; the address
    // Bob's client is sent to.
    std::string Offer(const FileSender& sender, size_t size) {
        const uint32_t cookie = ++m_cookie;
        const std::string c = std::to_string(cookie);
        Send(m_alice, "Application-Name: File Transfer\r\nApplication-GUID: " + std::string(kGuid) +
                          "\r\nInvitation-Command: INVITE\r\nInvitation-Cookie: " + c +
                          "\r\nApplication-File: big.bin\r\nApplication-FileSize: " +
                          std::to_string(size) + "\r\nConnectivity: N\r\n\r\n");
        if (GetHeaderValue(NextBody(m_bob, "text/x-msmsgsinvite"), "Invitation-Command") !=
            "INVITE")
            Fail("the invitation did not reach Bob");
        Send(m_bob, "Invitation-Command: ACCEPT\r\nInvitation-Cookie: " + c +
                        "\r\nLaunch-Application: FALSE\r\nRequest-Data: IP-Address:\r\n\r\n");
        if (GetHeaderValue(NextBody(m_alice, "text/x-msmsgsinvite"), "Invitation-Command") !=
            "ACCEPT")
            Fail("Bob's acceptance did not reach Alice");
        const uint16_t port = sender.Port();
        Send(m_alice, "Invitation-Command: ACCEPT\r\nInvitation-Cookie: " + c +
                          "\r\nIP-Address: 127.0.0.1\r\nPort: " + std::to_string(port) +
                          "\r\nPortX: " + std::to_string(port ^ 0x3141) +
                          "\r\nAuthCookie: 8123\r\nLaunch-Application: FALSE\r\n"
                          "Request-Data: IP-Address:\r\n\r\n");
        const std::string accepted = NextBody(m_bob, "text/x-msmsgsinvite");
        const std::string address =
            GetHeaderValue(accepted, "IP-Address") + ":" + GetHeaderValue(accepted, "Port");
        if (GetHeaderValue(accepted, "Invitation-Command") != "ACCEPT" ||
            GetHeaderValue(accepted, "Port") == std::to_string(port))
            Fail("Bob's client is not sent to his program: " + accepted);
        return address;
    }

    // The seconds of one transfer; cpu receives the CPU seconds both programs used for it.
    double Transfer(const std::string& file, bool noDelay, double& cpu) {
        FileSender sender(file, noDelay);
        const std::string address = Offer(sender, file.size());
        // The programs' CPU-time clocks, in nanoseconds: the clock ticks of /proc/<pid>/stat are
        // too coarse for a transfer of a tenth of a second.
        const auto both = [this] {
            return testsupport::ProcessCpuSeconds(m_a->Pid()) +
                   testsupport::ProcessCpuSeconds(m_b->Pid());
        };
        const double cpuBefore = both();
        const double seconds = ReceiveFile(address, file, noDelay);
        cpu = both() - cpuBefore;
        const std::string result = sender.Result();
        if (!result.empty())
            Fail(result);
        // Whether the transfer went the way this conversation says.
        const std::string inClear = "this file transfer goes in clear";
        if (m_encrypted && m_a->Log().find(inClear) != std::string::npos)
            Fail("the encrypted conversation's transfer went in clear");
        return seconds;
    }

private:
    static void Send(ScriptedMSNClient& client, const std::string& body) {
        const std::string payload = InvitationPayload(body);
        if (!client.Switchboard().SendAll("MSG 90 N " + std::to_string(payload.size()) + "\r\n" +
                                          payload))
            Fail("a client cannot send");
    }
    // The body of the next message whose Content-Type starts with the prefix.
    static std::string NextBody(ScriptedMSNClient& client, const std::string& typePrefix) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            auto c = ReadMSNCommand(client.Switchboard(), client.Protocol(), true,
                                    std::chrono::seconds(20));
            if (!c)
                break;
            if (c->Command() == "MSG" &&
                GetHeaderValue(c->payload, "Content-Type").rfind(typePrefix, 0) == 0)
                return PayloadBody(c->payload);
        }
        Fail("no " + typePrefix + " message within 20 s");
    }

    bool m_encrypted;
    ScriptedSwitchboard m_sb{12};
    ScriptedNotificationServer m_ns{12, &m_sb};
    ScriptedMSNClient m_alice{"alice@example.com", 12};
    ScriptedMSNClient m_bob{"bob@example.com", 12};
    std::unique_ptr<MSNProgramUnderTest> m_a;
    std::unique_ptr<MSNProgramUnderTest> m_b;
    Clock::time_point m_opened;
    uint32_t m_cookie = 4000;
};

// ---- Figures ----

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

struct Row {
    const char* conversation;
    bool encrypted;
    bool noDelay;
    double goal;
    std::vector<double> reference; // MiB/s
    std::vector<double> program;   // MiB/s
    std::vector<double> ratio;
    std::vector<double> cpu;          // both programs' CPU seconds per transfer
    std::vector<double> referenceCpu; // both socat's
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--only") {
            o.only = argv[i + 1];
            if (o.only != "encrypted" && o.only != "clear")
                Fail("--only takes encrypted or clear");
            continue;
        }
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value <= 0)
            Fail("bad value for " + name);
        if (name == "--megabytes")
            o.megabytes = static_cast<size_t>(value);
        else if (name == "--rounds")
            o.rounds = static_cast<int>(value);
        else
            Fail("unknown option " + name);
    }
    return o;
}

} // namespace
} // namespace krel

int main(int argc, char** argv) {
    using namespace krel;
    const Options options = ParseOptions(argc, argv);
    ::testsupport::FreshHome home;
    std::string file(options.megabytes * 1024 * 1024, '\0');
    uint32_t x = 12345;
    for (auto& c : file) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const double mib = static_cast<double>(options.megabytes);

    std::vector<Row> rows;
    for (const Row& row : {Row{"encrypted", true, false, 0.6, {}, {}, {}, {}, {}},
                           Row{"encrypted", true, true, 0.6, {}, {}, {}, {}, {}},
                           Row{"in clear", false, false, 0.8, {}, {}, {}, {}, {}},
                           Row{"in clear", false, true, 0.8, {}, {}, {}, {}, {}}})
        if (options.only.empty() || (options.only == "encrypted") == row.encrypted)
            rows.push_back(row);
    // The conversation in clear waits for the programs to give up on each other; it is opened
    // first and settles while the encrypted one is measured.
    std::unique_ptr<Conversation> clear;
    if (options.only != "encrypted")
        clear = std::make_unique<Conversation>(false);
    for (const bool encrypted : {true, false}) {
        if ((encrypted && options.only == "clear") || (!encrypted && !clear))
            continue;
        const std::unique_ptr<Conversation> sealed =
            encrypted ? std::make_unique<Conversation>(true) : nullptr;
        Conversation& conversation = encrypted ? *sealed : *clear;
        conversation.Settle();
        for (int round = 0; round < options.rounds; ++round)
            for (Row& row : rows) {
                if (row.encrypted != encrypted)
                    continue;
                // The order alternates, so that neither side always runs on a warm cache.
                double reference = 0;
                double program = 0;
                double cpu = 0;
                double referenceCpu = 0;
                if (round % 2 == 0) {
                    reference = ThroughTwoSocats(file, row.noDelay, referenceCpu);
                    program = conversation.Transfer(file, row.noDelay, cpu);
                } else {
                    program = conversation.Transfer(file, row.noDelay, cpu);
                    reference = ThroughTwoSocats(file, row.noDelay, referenceCpu);
                }
                row.cpu.push_back(cpu);
                row.referenceCpu.push_back(referenceCpu);
                row.reference.push_back(mib / reference);
                row.program.push_back(mib / program);
                row.ratio.push_back(reference / program);
            }
    }

    std::printf("MSNFTP transfer of %zu MiB through two programs against two chained socat, "
                "%d rounds\n",
                options.megabytes, options.rounds);
    std::printf("(blocks of 2045 bytes, one send each; the receiver reads 256 KiB at a time; "
                "min / median / max)\n");
    std::printf("%-10s %-12s %-24s %-24s %-20s %s\n", "transfer", "clients", "two socat MiB/s",
                "two programs MiB/s", "ratio", "goal");
    bool allMet = true;
    for (const Row& row : rows) {
        const Spread r = SpreadOf(row.reference);
        const Spread p = SpreadOf(row.program);
        const Spread q = SpreadOf(row.ratio);
        const bool met = q.median >= row.goal;
        allMet = allMet && met;
        char ref[32];
        char prog[32];
        char ratio[32];
        std::snprintf(ref, sizeof ref, "%.0f / %.0f / %.0f", r.min, r.median, r.max);
        std::snprintf(prog, sizeof prog, "%.0f / %.0f / %.0f", p.min, p.median, p.max);
        std::snprintf(ratio, sizeof ratio, "%.2f / %.2f / %.2fx", q.min, q.median, q.max);
        std::printf("%-10s %-12s %-24s %-24s %-20s at least x%.1f%s\n", row.conversation,
                    row.noDelay ? "TCP_NODELAY" : "default", ref, prog, ratio, row.goal,
                    met ? "" : " (missed)");
    }
    std::printf("goals (median ratio): %s\n", allMet ? "all met" : "missed");
    std::printf("CPU seconds per transfer, both relays together (min / median / max):\n");
    std::printf("%-10s %-12s %-24s %-24s %s\n", "transfer", "clients", "two socat", "two programs",
                "medians");
    for (const Row& row : rows) {
        const Spread r = SpreadOf(row.referenceCpu);
        const Spread c = SpreadOf(row.cpu);
        char ref[40];
        char prog[40];
        std::snprintf(ref, sizeof ref, "%.2f / %.2f / %.2f", r.min, r.median, r.max);
        std::snprintf(prog, sizeof prog, "%.2f / %.2f / %.2f", c.min, c.median, c.max);
        std::printf("%-10s %-12s %-24s %-24s %.2fx\n", row.conversation,
                    row.noDelay ? "TCP_NODELAY" : "default", ref, prog,
                    r.median > 0 ? c.median / r.median : 0.0);
    }
    return 0;
}
