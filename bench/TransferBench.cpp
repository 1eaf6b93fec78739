// Throughput of an MSNFTP file transfer through two proxies (the file-transfer connections of
// both ends, back to back on loopback), sealed between them and in clear, against a direct
// socket copy of the same bytes and against two chained socat relays (the same two hops,
// without any MSNFTP framing), in the same run. The sender writes blocks of 2045 bytes, as
// MSNFTP clients do; the figures count the file's bytes from "TFR" to the last block.
//
//   bench_transfer [--megabytes M]

#include "msn/MSNSessionConnection.h"
#include "msn/MSNTransferLink.h"
#include "platform/Socket.h"
#include "platform/SpawnedProcess.h"
#include "session/SocketHelpers.h"

#include <chrono>
#include <cryptopp/aes.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace krel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 2045;

uint16_t PortOf(const CSocket& s) {
    uint32_t ip = 0;
    uint16_t port = 0;
    GetLocalEndpoint(s.Get(), ip, port);
    return port;
}

bool SendAllBlocking(int fd, const std::string& bytes) {
    return SendAll(fd, bytes.data(), bytes.size()) == 0;
}

bool ReadLine(int fd, std::string& line) {
    return krel::ReadLine(fd, line) > 0;
}

bool ReadExactly(int fd, char* data, size_t n) {
    return RecvExact(fd, data, n) == 1;
}

// The sending client: accepts one connection and serves the file.
void Sender(CSocket listener, const std::string& file) {
    CSocket s;
    if (AcceptWithTimeout(listener.Get(), s, nullptr, 10'000'000LL) != 1)
        return;
    std::string line;
    if (!ReadLine(s.Get(), line) || !SendAllBlocking(s.Get(), "VER MSNFTP\r\n"))
        return;
    if (!ReadLine(s.Get(), line) ||
        !SendAllBlocking(s.Get(), "FIL " + std::to_string(file.size()) + "\r\n"))
        return;
    if (!ReadLine(s.Get(), line))
        return;
    std::string block(3 + kBlock, '\0');
    for (size_t offset = 0; offset < file.size(); offset += kBlock) {
        const size_t n = std::min(kBlock, file.size() - offset);
        block[1] = static_cast<char>(n & 0xff);
        block[2] = static_cast<char>(n >> 8);
        std::memcpy(block.data() + 3, file.data() + offset, n);
        if (SendAll(s.Get(), block.data(), 3 + n) != 0)
            return;
    }
    (void)ReadLine(s.Get(), line);
}

// The receiving client: returns the seconds from "TFR" to the last byte, or a negative value.
double Receive(const std::string& address, const std::string& file) {
    CSocket s = ConnectToAddress(address, 10);
    if (!s)
        return -1;
    std::string line;
    if (!SendAllBlocking(s.Get(), "VER MSNFTP\r\n") || !ReadLine(s.Get(), line) ||
        line != "VER MSNFTP\r\n")
        return -2;
    if (!SendAllBlocking(s.Get(), "USR bob@example.com 8123\r\n") || !ReadLine(s.Get(), line))
        return -3;
    const auto start = Clock::now();
    if (!SendAllBlocking(s.Get(), "TFR\r\n"))
        return -4;
    std::string received;
    received.reserve(file.size());
    char header[3];
    std::string data(32768, '\0');
    while (received.size() < file.size()) {
        if (!ReadExactly(s.Get(), header, 3) || header[0] != 0)
            return -5;
        const size_t n = static_cast<uint8_t>(header[1]) |
                         (static_cast<size_t>(static_cast<uint8_t>(header[2])) << 8);
        if (!ReadExactly(s.Get(), data.data(), n))
            return -6;
        received.append(data.data(), n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)SendAllBlocking(s.Get(), "BYE 16777989\r\n");
    if (received != file)
        return -7;
    return seconds;
}

std::unique_ptr<CMSNTransferKeys> Keys() {
    static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto keys = std::make_unique<CMSNTransferKeys>();
    keys->encryptor = std::make_unique<CryptoPP::AES::Encryption>(key, 16);
    keys->decryptor = std::make_unique<CryptoPP::AES::Decryption>(key, 16);
    return keys;
}

// Starts a file-transfer connection of the proxy (it deletes itself when the transfer ends).
void StartLink(std::unique_ptr<CMSNTransferSetup> setup) {
    auto* connection = new CMSNSessionConnection(nullptr, std::move(setup));
    if (!connection->Start())
        delete connection;
}

double ThroughProxies(const std::string& file, bool sealed) {
    CSocket senderListener = CreateListeningSocket(0, true);
    const std::string senderAddress = "127.0.0.1:" + std::to_string(PortOf(senderListener));
    std::thread sender(Sender, std::move(senderListener), std::cref(file));

    // The sender's proxy: its client listens; the peer's proxy comes to a listener.
    auto a = std::make_unique<CMSNTransferSetup>();
    a->clientTarget = senderAddress;
    a->peerListener = CreateListeningSocket(0, true);
    const std::string aAddress = "127.0.0.1:" + std::to_string(PortOf(a->peerListener));
    // The receiver's proxy: its client comes to a listener; it connects to the sender's proxy.
    auto b = std::make_unique<CMSNTransferSetup>();
    b->clientListener = CreateListeningSocket(0, true);
    const std::string bAddress = "127.0.0.1:" + std::to_string(PortOf(b->clientListener));
    b->peerTarget = aAddress;
    if (sealed) {
        a->keys = Keys();
        b->keys = Keys();
    }
    StartLink(std::move(a));
    StartLink(std::move(b));
    const double seconds = Receive(bAddress, file);
    sender.join();
    return seconds;
}

uint16_t FreePort() {
    CSocket probe = CreateListeningSocket(0, true);
    return PortOf(probe);
}

// socat listening on a free loopback port and relaying each client to the target; its port.
uint16_t StartSocat(CSpawnedProcess& socat, const std::string& target) {
    const uint16_t port = FreePort();
    if (!socat.Start({"socat", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                      "TCP4:" + target}))
        return 0;
    for (int i = 0; i < 500; ++i) {
        // Only looks whether it listens: a connect would take socat's one client.
        std::string listeners;
        if (FILE* f = std::fopen("/proc/net/tcp", "r")) {
            char line[512];
            char wanted[32];
            std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
            while (std::fgets(line, sizeof line, f))
                if (std::strstr(line, wanted) != nullptr && std::strstr(line, " 0A ") != nullptr)
                    listeners = line;
            std::fclose(f);
        }
        if (!listeners.empty())
            return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

double ThroughTwoSocats(const std::string& file) {
    CSocket listener = CreateListeningSocket(0, true);
    const std::string senderAddress = "127.0.0.1:" + std::to_string(PortOf(listener));
    CSpawnedProcess first;
    CSpawnedProcess second;
    const uint16_t firstPort = StartSocat(first, senderAddress);
    const uint16_t secondPort =
        firstPort != 0 ? StartSocat(second, "127.0.0.1:" + std::to_string(firstPort)) : 0;
    if (secondPort == 0)
        return -10;
    std::thread sender(Sender, std::move(listener), std::cref(file));
    const double seconds = Receive("127.0.0.1:" + std::to_string(secondPort), file);
    sender.join();
    return seconds;
}

double Direct(const std::string& file) {
    CSocket listener = CreateListeningSocket(0, true);
    const std::string address = "127.0.0.1:" + std::to_string(PortOf(listener));
    std::thread sender(Sender, std::move(listener), std::cref(file));
    const double seconds = Receive(address, file);
    sender.join();
    return seconds;
}

} // namespace
} // namespace krel

int main(int argc, char** argv) {
    size_t megabytes = 100;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--megabytes") == 0)
            megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    std::string file(megabytes * 1024 * 1024, '\0');
    uint32_t x = 12345;
    for (auto& c : file) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const double direct = krel::Direct(file);
    const double socats = krel::ThroughTwoSocats(file);
    const double clear = krel::ThroughProxies(file, false);
    const double sealed = krel::ThroughProxies(file, true);
    if (direct <= 0 || socats <= 0 || clear <= 0 || sealed <= 0) {
        std::printf("transfer failed: direct %.3f socat %.3f clear %.3f sealed %.3f\n", direct,
                    socats, clear, sealed);
        return 1;
    }
    const double mb = static_cast<double>(megabytes);
    std::printf("MSNFTP transfer of %zu MB, blocks of 2045 bytes\n", megabytes);
    std::printf("%-32s %10s %10s %12s %14s\n", "path", "seconds", "MB/s", "vs direct",
                "vs two socat");
    std::printf("%-32s %10.3f %10.1f %11.2fx %13.2fx\n", "direct socket copy", direct, mb / direct,
                1.0, socats / direct);
    std::printf("%-32s %10.3f %10.1f %11.2fx %13.2fx\n", "two chained socat (reference)", socats,
                mb / socats, direct / socats, 1.0);
    std::printf("%-32s %10.3f %10.1f %11.2fx %13.2fx\n", "two proxies, clear", clear, mb / clear,
                direct / clear, socats / clear);
    std::printf("%-32s %10.3f %10.1f %11.2fx %13.2fx\n", "two proxies, encrypted (AES)", sealed,
                mb / sealed, direct / sealed, socats / sealed);
    std::printf("goals: clear at least x0.8 of two socat (%s), encrypted at least x0.6 (%s)\n",
                socats / clear >= 0.8 ? "met" : "missed",
                socats / sealed >= 0.6 ? "met" : "missed");
    // The proxies' connections end on their own threads once both sides have closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
}
