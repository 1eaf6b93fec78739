// The formats of transfers through the proxy, without connections: P2P bodies split and joined,
// the units of direct links told apart as data or not, direct-connection offers rewritten,
// invitation fields read and written, and the encrypted MSNFTP blocks sealed, opened and refused
// when tampered with.

#include "crypto/CryptoHelpers.h"
#include "foundation/HeaderLines.h"
#include "msn/MSNFTPMessage.h"
#include "msn/MSNInvitation.h"
#include "msn/MSNP2P.h"

#include <cryptopp/aes.h>
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace krel {
namespace {

// Packs v into four bytes, least significant first; for example, Word(0x01000000u) is the bytes 00
// 00 00 01. This is the byte order that the P2P header and footer checks below expect.
std::string Word(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// Reads back a little-endian word that Word wrote. Each char is cast to uint8_t before widening so
// that bytes of 0x80 and above are not sign-extended. The caller must leave four bytes from
// offset, because operator[] does no bounds check.
uint32_t WordAt(const std::string& s, size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(s[offset + i])) << (8 * i);
    return v;
}

// A P2P body: header with session id, total size and declared length; data; footer.
std::string P2PBody(uint32_t session, uint32_t declared, const std::string& data,
                    uint32_t total = 0) {
    // The header is 48 zero bytes with three words set: session id at offset 0, total size at 16
    // and declared data length at 24.
    std::string header(48, '\0');
    header.replace(0, 4, Word(session));
    // A total of 0 means "use the data size". So a nonzero total is needed to build a body whose
    // total differs from its data, as the joining test does with 1000.
    header.replace(16, 4, Word(total ? total : static_cast<uint32_t>(data.size())));
    header.replace(24, 4, Word(declared));
    // The body is 48 header bytes, then the data, then a 4-byte footer. Empty data gives the
    // 52-byte minimum that the validation table accepts.
    return header + data + Word(0x01000000u);
}

// Each row pairs a body with the verdict GetP2PParts must give. With 20 data bytes the body is 72
// bytes, so only a declared length of 20 fits. The last two rows have length words whose sum with
// the 52 framing bytes reaches or passes 2^32 (0xFFFFFFCC + 52 is exactly 2^32), so 32-bit
// arithmetic would wrap; both must be refused.
TEST(P2PBody, ValidationTable) {
    struct Case {
        const char* name;
        std::string body;
        bool valid;
    };
    const std::string data(20, 'd');
    const Case cases[] = {
        {"short: 51 bytes", std::string(51, '\0'), false},
        {"exact 52: no data", P2PBody(0, 0, ""), true},
        {"data and footer", P2PBody(7, 20, data), true},
        {"declared longer than the body", P2PBody(7, 21, data), false},
        {"declared shorter than the body", P2PBody(7, 19, data), false},
        {"length word near 2^32 (would wrap in 32 bits)", P2PBody(7, 0xFFFFFFFCu, data), false},
        {"length word 2^32 - 52", P2PBody(7, 0xFFFFFFCCu, ""), false},
    };
    // Passing c.name with every expectation ties a failure to its row, because all rows run inside
    // one test.
    for (const Case& c : cases) {
        P2PParts parts;
        EXPECT_EQ(GetP2PParts(c.body, parts), c.valid) << c.name;
        // For accepted bodies the split must lose nothing. A 48-byte header, the data and the
        // footer laid end to end must give back the input byte for byte.
        if (c.valid) {
            EXPECT_EQ(parts.header.size(), 48u) << c.name;
            EXPECT_EQ(parts.footer, Word(0x01000000u)) << c.name;
            EXPECT_EQ(parts.header + parts.data + parts.footer, c.body) << c.name;
        }
    }
}

// The data grows from 10 to 30 bytes. JoinP2PParts must write 30 into the length word at 24 and
// raise the total at 16 by the same 20, from 1000 to 1020, while keeping the footer. The joined
// body must then pass GetP2PParts again.
TEST(P2PBody, JoiningAfterAChangeFixesLengthAndTotalAndKeepsTheFooter) {
    P2PParts parts;
    ASSERT_TRUE(GetP2PParts(P2PBody(0, 10, "0123456789", 1000), parts));
    EXPECT_EQ(parts.SessionId(), 0u);
    parts.data = "a longer text of 30 bytes....!";
    const std::string joined = JoinP2PParts(parts);
    EXPECT_EQ(WordAt(joined, 24), 30u);
    EXPECT_EQ(WordAt(joined, 16), 1020u);
    EXPECT_EQ(joined.substr(joined.size() - 4), Word(0x01000000u));
    P2PParts again;
    EXPECT_TRUE(GetP2PParts(joined, again));
}

// Whether a unit of a direct link carries data: a datagram of at least 28 bytes whose bytes 24
// to 27 are not all zero, a frame of at least 48 bytes whose first word is not zero.
TEST(P2PUnits, DataVerdictAroundTheMinimumSize) {
    struct Case {
        size_t size;
        uint32_t word; // at bytes 24 to 27 of a datagram, at the start of a frame (when it fits)
        bool data;
    };
    // The buffer is filled with 'x', so every byte before offset 24 is nonzero and only bytes 24
    // to 27 can decide. The 0x01000000 row shows that a single nonzero byte at offset 27 is
    // enough, so all four bytes are checked.
    const Case datagrams[] = {
        {0, 1, false},  {24, 1, false},          {27, 1, false}, {28, 1, true},
        {28, 0, false}, {28, 0x01000000u, true}, {40, 1, true},  {40, 0, false},
    };
    for (const Case& c : datagrams) {
        CMSNUDPP2PMessage datagram;
        datagram.Datagram().assign(c.size, 'x');
        // Bodies shorter than 28 bytes get no word written, so their false verdict comes from size
        // alone.
        if (c.size >= 28)
            datagram.Datagram().replace(24, 4, Word(c.word));
        EXPECT_EQ(datagram.IsDataDatagram(), c.data) << c.size << " bytes, word " << c.word;
    }
    const Case frames[] = {
        {0, 1, false}, {47, 1, false}, {48, 1, true}, {48, 0, false}, {1300, 7, true},
    };
    for (const Case& c : frames) {
        CMSNP2PMessage frame;
        frame.Frame().assign(c.size, '\0');
        // The 47-byte frame still gets a nonzero first word, so its refusal shows that the 48-byte
        // minimum comes before the word check. The zero fill makes the first word the only nonzero
        // content.
        if (c.size >= 4)
            frame.Frame().replace(0, 4, Word(c.word));
        EXPECT_EQ(frame.IsDataFrame(), c.data) << c.size << " bytes, word " << c.word;
    }
}

// Relays that record what was asked for and answer with fixed addresses.
class FakeRelays : public CP2PRelayHooks {
public:
    std::string OpenTcpRelay(bool clientListens, const std::string& clientTarget,
                             const std::string& peerInternal,
                             const std::string& peerExternal) override {
        tcp.push_back((clientListens ? "client " + clientTarget
                                     : "peer " + peerInternal + " | " + peerExternal));
        return "10.0.0.5:" + std::to_string(6900 + tcp.size() - 1);
    }
    // Logs the direction, side and address of each UDP relay. It returns a fixed address per side
    // (31010 external, 31011 internal) and stores it in relays, so later UdpRelayAddress calls
    // give the same address back.
    std::string OpenUdpRelay(bool fromClient, bool external, const std::string& addresses,
                             int port) override {
        udp.push_back(std::string(fromClient ? "client " : "server ") +
                      (external ? "ext " : "int ") + addresses + ":" + std::to_string(port));
        relays[external] = external ? "10.0.0.5:31010" : "10.0.0.5:31011";
        return relays[external];
    }
    std::string UdpRelayAddress(bool external) override { return relays[external]; }
    void SetUdpRelayAddress(bool external, const std::string& a) override { relays[external] = a; }
    bool MapPort(int localPort, const std::string& protocol, std::string& address,
                 int& port) override {
        mapped.push_back(protocol + " " + std::to_string(localPort));
        if (!mapping)
            return false;
        address = "203.0.113.7";
        port = 64000;
        return true;
    }
    // Returns whatever the test assigned to clientIP, which is empty unless set.
    std::string ClientIP() override { return clientIP; }

    // Call logs in call order; the transport tests compare them whole to check both which relays
    // were opened and in what sequence.
    std::vector<std::string> tcp, udp, mapped;
    std::map<bool, std::string> relays;
    bool mapping = true;
    std::string clientIP;
};

// Builds an MSNSLP INVITE around body. Content-Length counts the body plus the NUL that follows
// it, so a 10-byte body gives "Content-Length: 11".
std::string Slp(const std::string& contentType, const std::string& body) {
    return "INVITE MSNMSGR:bob@example.com MSNSLP/1.0\r\nTo: <msnmsgr:bob@example.com>\r\n"
           "Content-Type: " +
           contentType + "\r\nContent-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n" +
           body + std::string(1, '\0');
}

// Looks a field up only in the SLP body, after the first blank line, so outer header lines of the
// same name are never matched. The data must contain a blank line.
std::string Field(const std::string& data, const char* name) {
    const size_t blank = data.find("\r\n\r\n");
    return GetHeaderValue(data.substr(blank + 4), name);
}

TEST(P2PTransport, TcpOfferOfTheClientListensThroughTheProxyAndIsMapped) {
    FakeRelays relays;
    relays.clientIP = "198.51.100.9";
    std::string data = Slp("application/x-msnmsgr-transrespbody",
                           "Bridge: TCPv1\r\nListening: TRUE\r\nNonce: {X}\r\n"
                           "IPv4Internal-Addrs: 192.168.1.4 10.1.1.1\r\nIPv4Internal-Port: 2000\r\n"
                           "\r\n");
    ASSERT_TRUE(RewriteP2PTransport(data, true, relays));
    ASSERT_EQ(relays.tcp, std::vector<std::string>{"client 192.168.1.4:2000"});
    EXPECT_EQ(Field(data, "IPv4Internal-Addrs"), "192.168.1.4 10.1.1.1");
    EXPECT_EQ(Field(data, "IPv4Internal-Port"), "6900");
    EXPECT_EQ(Field(data, "IPv4External-Addrs"), "203.0.113.7");
    EXPECT_EQ(Field(data, "IPv4External-Port"), "64000");
    const size_t blank = data.find("\r\n\r\n");
    // After the rewrite, Content-Length must again equal the bytes after the outer blank line,
    // trailing NUL included, and the NUL must still be last.
    EXPECT_EQ(GetHeaderValue(data, "Content-Length"), std::to_string(data.size() - blank - 4));
    EXPECT_EQ(data.back(), '\0');

    // The peer's offer: the own client is sent to the proxy, the external fields go.
    FakeRelays peer;
    std::string fromServer = Slp("application/x-msnmsgr-transrespbody",
                                 "Bridge: TCPv1\r\nListening: true\r\n"
                                 "IPv4External-Addrs: 203.0.113.50\r\nIPv4External-Port: 4000\r\n"
                                 "IPv4Internal-Addrs: 192.168.7.7\r\nIPv4Internal-Port: 3000\r\n"
                                 "\r\n");
    ASSERT_TRUE(RewriteP2PTransport(fromServer, false, peer));
    EXPECT_EQ(peer.tcp, std::vector<std::string>{"peer 192.168.7.7:3000 | 203.0.113.50:4000"});
    EXPECT_EQ(Field(fromServer, "IPv4Internal-Addrs"), "10.0.0.5");
    EXPECT_EQ(Field(fromServer, "IPv4Internal-Port"), "6900");
    EXPECT_EQ(Field(fromServer, "IPv4External-Addrs"), "");
    EXPECT_EQ(fromServer.find("IPv4External"), std::string::npos);
}

// Three inputs that must not be touched: a TCP offer that does not listen, a session request
// rather than a transport answer, and text with no header block. Each must return false, be
// unchanged byte for byte, and open no relay.
TEST(P2PTransport, OffersThatAreNotListeningOrNotOffersStayAsTheyAre) {
    FakeRelays relays;
    for (const std::string& original :
         {Slp("application/x-msnmsgr-transrespbody",
              "Bridge: TCPv1\r\nListening: false\r\nIPv4Internal-Addrs: 1.2.3.4\r\n"
              "IPv4Internal-Port: 5\r\n\r\n"),
          Slp("application/x-msnmsgr-sessionreqbody", "EUF-GUID: {A}\r\nSessionID: 1\r\n\r\n"),
          std::string("no header block at all")}) {
        std::string data = original;
        EXPECT_FALSE(RewriteP2PTransport(data, true, relays));
        EXPECT_EQ(data, original);
    }
    EXPECT_TRUE(relays.tcp.empty());
}

TEST(P2PTransport, UdpOfferAndAddressUpdateGoThroughTheRelays) {
    FakeRelays relays;
    std::string data = Slp("application/x-msnmsgr-transrespbody",
                           "Bridge: TRUDPv1\r\nListening: true\r\n"
                           "IPv4External-Addrs: 203.0.113.50\r\nIPv4External-Port: 4000\r\n"
                           "IPv4Internal-Addrs: 192.168.7.7\r\nIPv4Internal-Port: 3000\r\n\r\n");
    ASSERT_TRUE(RewriteP2PTransport(data, false, relays));
    EXPECT_EQ(relays.udp, (std::vector<std::string>{"server ext 203.0.113.50:4000",
                                                    "server int 192.168.7.7:3000"}));
    EXPECT_EQ(Field(data, "IPv4External-Addrs"), "10.0.0.5");
    EXPECT_EQ(Field(data, "IPv4External-Port"), "31010");
    EXPECT_EQ(Field(data, "IPv4Internal-Port"), "31011");

    // The address update must reuse the same relays object. The expected 31010 and 31011 come from
    // the addresses that OpenUdpRelay stored during the offer, read back through UdpRelayAddress.
    std::string update = Slp("application/x-msnmsgr-transdestaddrupdate",
                             "IPv4ExternalAddrsAndPorts: 203.0.113.50:4001\r\n"
                             "IPv4InternalAddrsAndPorts: 192.168.7.7:3001\r\n\r\n");
    ASSERT_TRUE(RewriteP2PTransport(update, false, relays));
    EXPECT_EQ(Field(update, "IPv4ExternalAddrsAndPorts"), "10.0.0.5:31010");
    EXPECT_EQ(Field(update, "IPv4InternalAddrsAndPorts"), "10.0.0.5:31011");
}

// ---- Invitations ----

TEST(Invitation, PortXCarriesThePortXoredAndAddressesAreRewritten) {
    // PortX holds the port XOR 0x3141: 11189 is 0x2BB5, and 0x2BB5 ^ 0x3141 is 0x1AF4, which is
    // 6900. The body has only external fields, so HasExternal is true and HasInternal is false.
    std::string body = "Invitation-Command: ACCEPT\r\nInvitation-Cookie: 77\r\n"
                       "IP-Address: 192.0.2.1\r\nPortX: 11189\r\nAuthCookie: 9\r\n\r\n";
    MSNInvitation inv = ParseInvitation(body);
    EXPECT_EQ(inv.command, "ACCEPT");
    EXPECT_EQ(inv.cookie, 77u);
    EXPECT_EQ(inv.port, 6900);
    EXPECT_TRUE(inv.HasExternal());
    EXPECT_FALSE(inv.HasInternal());

    // With false, the external fields are written. The port 6901 goes in plain under Port and as
    // 6901 ^ 0x3141, which is 11188, under PortX. Unrelated fields such as AuthCookie stay as they
    // were.
    SetInvitationAddress(body, false, "127.0.0.1", 6901);
    inv = ParseInvitation(body);
    EXPECT_EQ(inv.address, "127.0.0.1");
    EXPECT_EQ(GetHeaderValue(body, "Port"), "6901");
    EXPECT_EQ(GetHeaderValue(body, "PortX"), std::to_string(6901 ^ 0x3141));
    EXPECT_EQ(GetHeaderValue(body, "AuthCookie"), "9");

    // "Port" counts only when "PortX" is missing; junk gives no port.
    EXPECT_EQ(ParseInvitation("IP-Address: a\r\nPort: 6891\r\n\r\n").port, 6891);
    // A port above 65535 parses to -1, and a cookie with trailing junk parses to 0 rather than to
    // its leading digits.
    EXPECT_EQ(ParseInvitation("IP-Address: a\r\nPort: 99999\r\n\r\n").port, -1);
    EXPECT_EQ(ParseInvitation("Invitation-Cookie: 12x\r\n\r\n").cookie, 0u);
    // This Application-GUID value must be recognised as a file transfer.
    EXPECT_TRUE(ParseInvitation("Application-GUID: {5d3e02ab-6190-11d3-bbbb-00c04f795683}\r\n\r\n")
                    .IsFileTransfer());

    // An unterminated last line is replaced, not shadowed by a second "PortX" after it.
    std::string open = "IP-Address: 192.0.2.1\r\nPortX: 1234";
    // The missing npos result for "1234" proves the old value was removed, not merely hidden
    // behind a later PortX line.
    SetInvitationAddress(open, false, "127.0.0.1", 6901);
    EXPECT_EQ(ParseInvitation(open).port, 6901);
    EXPECT_EQ(open.find("1234"), std::string::npos) << open;

    // Cancelling rewrites the command to CANCEL and adds the given reason as Cancel-Code.
    CancelInvitation(body, "REJECT");
    EXPECT_EQ(GetHeaderValue(body, "Invitation-Command"), "CANCEL");
    EXPECT_EQ(GetHeaderValue(body, "Cancel-Code"), "REJECT");
}

// The body format is exact: three CRLF-separated fields and no CRLF after the last one. The parser
// must accept what the builders produce.
TEST(ReverseAnnouncement, WellFormedOnesAreReadAndEverythingElseIsRefused) {
    const std::string header = ReverseAnnouncementHeader();
    EXPECT_EQ(GetHeaderValue(header, "Content-Type"), "text/x-velmar");
    const std::string addressed = ReverseAnnouncementBody(4242, "192.0.2.7", 6900);
    EXPECT_EQ(addressed, "Cookie: 4242\r\nIP-Address: 192.0.2.7\r\nPort: 6900");
    auto read = ParseReverseAnnouncement(header, addressed);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->cookie, 4242u);
    EXPECT_EQ(read->address, "192.0.2.7");
    EXPECT_EQ(read->port, 6900);
    // The one-argument builder gives a cookie-only body. The largest 32-bit cookie is accepted,
    // and HasAddress is false because neither address nor port was given.
    read = ParseReverseAnnouncement(header, ReverseAnnouncementBody(4294967295u));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->cookie, 4294967295u);
    EXPECT_FALSE(read->HasAddress());
    // Port 65535 is the highest value that must still be accepted.
    EXPECT_TRUE(ParseReverseAnnouncement(header, "Cookie: 1\r\nIP-Address: 10.0.0.1\r\nPort: 65535")
                    .has_value());

    struct Case {
        const char* what;
        std::string header;
        std::string body;
    };
    const std::string otherKind =
        "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\nKrelFtp: Forward\r\n\r\n";
    for (const Case& c : {
             Case{"no cookie", header, "IP-Address: 192.0.2.7\r\nPort: 6900"},
             Case{"cookie 0", header, "Cookie: 0"},
             Case{"cookie above 32 bits", header, "Cookie: 4294967296"},
             Case{"cookie with junk", header, "Cookie: 12x"},
             Case{"negative cookie", header, "Cookie: -5"},
             Case{"port 0", header, "Cookie: 7\r\nIP-Address: 192.0.2.7\r\nPort: 0"},
             Case{"port 65536", header, "Cookie: 7\r\nIP-Address: 192.0.2.7\r\nPort: 65536"},
             Case{"port with junk", header, "Cookie: 7\r\nIP-Address: 192.0.2.7\r\nPort: 80x"},
             Case{"port without address", header, "Cookie: 7\r\nPort: 6900"},
             Case{"address without port", header, "Cookie: 7\r\nIP-Address: 192.0.2.7"},
             Case{"host name", header, "Cookie: 7\r\nIP-Address: example.com\r\nPort: 6900"},
             Case{"octet above 255", header, "Cookie: 7\r\nIP-Address: 300.1.1.1\r\nPort: 6900"},
             Case{"any address", header, "Cookie: 7\r\nIP-Address: 0.0.0.0\r\nPort: 6900"},
             Case{"overlong address", header,
                  "Cookie: 7\r\nIP-Address: " + std::string(4000, '1') + "\r\nPort: 6900"},
             Case{"other kind", otherKind, "Cookie: 7"},
         }) {
        // SCOPED_TRACE labels any failure with the row's description, because one expectation
        // serves every row.
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ParseReverseAnnouncement(c.header, c.body).has_value());
    }

    // The inviting side's acceptance names no address of its own.
    std::string body = "Invitation-Command: ACCEPT\r\nIP-Address: 192.0.2.1\r\nPortX: 11189\r\n"
                       "IP-Address-Internal: 10.0.0.2\r\nPortX-Internal: 11189\r\n\r\n";
    // The two calls cover the external fields (false) and the internal ones (true). Every address
    // and port field must then hold kReverseAddress, including Port, which the body lacked.
    // HasExternal then reads false, so that value does not count as an external address.
    SetReverseAddress(body, false);
    SetReverseAddress(body, true);
    for (const char* field :
         {"IP-Address", "Port", "PortX", "IP-Address-Internal", "PortX-Internal"})
        EXPECT_EQ(GetHeaderValue(body, field), kReverseAddress) << field;
    EXPECT_FALSE(ParseInvitation(body).HasExternal());
}

// ---- MSNFTP blocks ----

// Two connected stream sockets as the two sides of a transport.
struct SocketPairTransport {
    // Bytes that the writer sends to its remote side arrive on the reader's remote side through
    // the AF_UNIX stream pair. SOCK_CLOEXEC keeps the descriptors from leaking into child
    // processes.
    SocketPairTransport() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        reader.SetRemoteSocket(CSocket(fds[0]));
        writer.SetRemoteSocket(CSocket(fds[1]));
    }
    CDirectNetIO reader;
    CDirectNetIO writer;
};

class FtpBlocks : public ::testing::Test {
protected:
    // enc and dec share the one 16-byte key. key must stay declared before enc and dec, because
    // members are built in declaration order and these two read it in the initializer list.
    FtpBlocks() : enc(key, 16), dec(key, 16) {}
    // Writes bytes into the pipe and reads one unit from the other end.
    std::unique_ptr<CMSNFTPMessage> Pass(const std::string& bytes, bool encrypted) {
        // Each message keeps a pointer to its encrypted flag. The flags are held as unique_ptr in
        // the fixture's vector so that their addresses survive vector growth for the whole test. A
        // read result that converts to false yields nullptr.
        EXPECT_TRUE(pipe.writer.WriteRemote(bytes.data(), bytes.size()));
        flags.push_back(std::make_unique<bool>(encrypted));
        auto m = std::make_unique<CMSNFTPMessage>(flags.back().get());
        if (!m->ReadFrom(pipe.reader, Side::Remote))
            return nullptr;
        return m;
    }
    // A plain MSNFTP block has a 3-byte header: a zero byte, then the data length, low byte first.
    // 2045 data bytes become 00 FD 07 plus the data, 2048 bytes in all.
    static std::string Block(const std::string& data) {
        std::string b(3, '\0');
        b[1] = static_cast<char>(data.size() & 0xff);
        b[2] = static_cast<char>(data.size() >> 8);
        return b + data;
    }
    uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CryptoPP::AES::Encryption enc;
    CryptoPP::AES::Decryption dec;
    CryptoPP::AutoSeededRandomPool rng;
    SocketPairTransport pipe;
    std::vector<std::unique_ptr<bool>> flags;
};

TEST_F(FtpBlocks, LargestBlockIsSplitBeforeSealingAndComesBackWhole) {
    // The 32768 bytes follow a pattern derived from their index. The check that a 64-byte slice of
    // the plain text does not appear in the sealed output then means something.
    std::string data(32768, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 + 7);
    auto plain = Pass(Block(data), false);
    ASSERT_TRUE(plain);
    ASSERT_FALSE(plain->IsText());
    ASSERT_TRUE(plain->Encrypt(&enc, rng));
    const std::string sealed(plain->Wire());
    EXPECT_EQ(sealed.find(data.substr(1000, 64)), std::string::npos);

    std::string received;
    size_t offset = 0;
    int blocks = 0;
    // Sealed blocks carry a 4-byte header with the length in bytes 1 and 2 (low first) and the
    // kind in byte 3. The length excludes the header, hence the step of 4 + length. Each block is
    // passed alone, opened, and stripped of its 3-byte inner header.
    while (offset < sealed.size()) {
        const size_t length = static_cast<uint8_t>(sealed[offset + 1]) |
                              (static_cast<size_t>(static_cast<uint8_t>(sealed[offset + 2])) << 8);
        EXPECT_LE(length, CMSNFTPMessage::kMaxBlock);
        EXPECT_EQ(sealed[offset + 3], 0); // kind: data
        auto m = Pass(sealed.substr(offset, 4 + length), true);
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->Decrypt(&dec));
        const std::string inner(m->Wire());
        ASSERT_GE(inner.size(), 3u);
        received += inner.substr(3);
        offset += 4 + length;
        ++blocks;
    }
    EXPECT_EQ(blocks, 2);
    EXPECT_TRUE(received == data);
}

TEST_F(FtpBlocks, CommandLinesTravelSealedAndTamperingIsRefused) {
    auto line = Pass("FIL 1048576\r\n", false);
    ASSERT_TRUE(line && line->IsText());
    ASSERT_TRUE(line->Encrypt(&enc, rng));
    const std::string sealed(line->Wire());
    // Kind 1 marks a sealed command line, where the data blocks above are kind 0.
    EXPECT_EQ(sealed[3], 1);
    auto back = Pass(sealed, true);
    ASSERT_TRUE(back && back->Decrypt(&dec));
    EXPECT_EQ(back->Line(), "FIL 1048576\r\n");

    std::string flipped = sealed;
    // Flipping a single bit in the sealed line must make Decrypt fail rather than return altered
    // text.
    flipped[10] ^= 0x40;
    auto tampered = Pass(flipped, true);
    ASSERT_TRUE(tampered);
    EXPECT_FALSE(tampered->Decrypt(&dec));

    // A sealed block whose inner header does not describe it is refused: a first byte that is
    // not zero, a length longer than what was sealed, a length far shorter than it.
    for (const std::string& inner : {std::string("\x01\x02\x00"
                                                 "ab",
                                                 5),
                                     std::string("\x00\x14\x00"
                                                 "abc",
                                                 6),
                                     std::string("\x00\x01\x00", 3) + std::string(40, 'x')}) {
        // Each inner header is sealed directly and framed by hand. Only byte 1 carries the length
        // and byte 2 stays zero, so this framing is right only for sealed content under 256 bytes.
        std::string content = inner;
        ASSERT_TRUE(PackCipherBlocks(&enc, rng, content, true));
        std::string wire(3, '\0');
        wire[1] = static_cast<char>(content.size());
        wire += '\0';
        wire += content;
        auto m = Pass(wire, true);
        ASSERT_TRUE(m);
        EXPECT_FALSE(m->Decrypt(&dec));
    }
    // Clear text from the peer after encryption began ends the read; so does an oversized block.
    EXPECT_EQ(Pass("BYE 16777989\r\n", true), nullptr);
}

TEST_F(FtpBlocks, UnitsComeOffOneReadAndAPartOneWaitsForItsRest) {
    // Two lines and a block in one write: one read of the side, three units.
    const std::string block = Block(std::string(2045, 'd'));
    // Two lines and a 2048-byte block are written at once. Each ReadFrom must take exactly one
    // unit and leave the rest buffered in the reader for the next call.
    const std::string stream = "VER MSNFTP\r\nFIL 2045\r\n" + block;
    ASSERT_TRUE(pipe.writer.WriteRemote(stream.data(), stream.size()));
    CMSNFTPMessage first;
    CMSNFTPMessage second;
    CMSNFTPMessage third;
    ASSERT_EQ(first.ReadFrom(pipe.reader, Side::Remote), kReadComplete);
    ASSERT_EQ(second.ReadFrom(pipe.reader, Side::Remote), kReadComplete);
    ASSERT_EQ(third.ReadFrom(pipe.reader, Side::Remote), kReadComplete);
    EXPECT_EQ(first.Line(), "VER MSNFTP\r\n");
    EXPECT_EQ(second.Line(), "FIL 2045\r\n");
    EXPECT_TRUE(third.Wire() == block);

    // A block whose bytes come in two pieces: the first read keeps them and reports the unit
    // incomplete (it never waits), the second completes it.
    ASSERT_TRUE(pipe.writer.WriteRemote(block.data(), 1000));
    CMSNFTPMessage split;
    // After 1000 of the 2048 bytes, the read must return incomplete without blocking. Once the
    // rest is written, the same message completes, and no bytes are left on the reader's remote
    // input.
    EXPECT_EQ(split.ReadFrom(pipe.reader, Side::Remote), kReadIncomplete);
    ASSERT_TRUE(pipe.writer.WriteRemote(block.data() + 1000, block.size() - 1000));
    ASSERT_EQ(split.ReadFrom(pipe.reader, Side::Remote), kReadComplete);
    EXPECT_TRUE(split.Wire() == block);
    EXPECT_TRUE(pipe.reader.Input(Side::Remote).empty());
}

// Blocks that came whole one after the other are one unit, a run of at most kMaxRunBytes: the
// blocks stay as they were, a block still coming waits, and a command line ends a run.
TEST_F(FtpBlocks, WholeBlocksInARowAreOneRunUpToItsLimit) {
    // Twenty 2048-byte blocks are followed by a BYE line and the first 100 bytes of another block.
    // Each block uses its own fill letter, so any reordering or loss would break the final
    // comparison.
    std::string blocks;
    for (int i = 0; i < 20; ++i)
        blocks += Block(std::string(2045, static_cast<char>('a' + i)));
    const std::string partial = Block(std::string(2045, 'z'));
    const std::string stream = blocks + "BYE 16777989\r\n" + partial.substr(0, 100);
    ASSERT_TRUE(pipe.writer.WriteRemote(stream.data(), stream.size()));

    std::string taken;
    int units = 0;
    while (true) {
        CMSNFTPMessage unit;
        // Every unit up to the line must be complete. The first run takes 16 blocks and the second
        // takes the remaining 4, because the BYE line ends it.
        ASSERT_EQ(unit.ReadFrom(pipe.reader, Side::Remote), kReadComplete);
        if (unit.IsText()) {
            EXPECT_EQ(unit.Line(), "BYE 16777989\r\n");
            break;
        }
        EXPECT_LE(unit.Wire().size(), CMSNFTPMessage::kMaxRunBytes);
        taken += unit.Wire();
        ++units;
    }
    EXPECT_TRUE(taken == blocks);
    EXPECT_EQ(units, 2); // 16 blocks of 2048 bytes fill a run
    CMSNFTPMessage rest;
    // The 100 bytes of the partial block stay pending until the other 1948 arrive, and the unit
    // then matches the block exactly.
    EXPECT_EQ(rest.ReadFrom(pipe.reader, Side::Remote), kReadIncomplete);
    ASSERT_TRUE(pipe.writer.WriteRemote(partial.data() + 100, partial.size() - 100));
    ASSERT_EQ(rest.ReadFrom(pipe.reader, Side::Remote), kReadComplete);
    EXPECT_TRUE(rest.Wire() == partial);

    // A block of the largest size is a run of its own.
    const std::string large = Block(std::string(CMSNFTPMessage::kMaxBlock, 'L'));
    // A block at the largest size and a small one written together must come back as two units,
    // never merged into one run.
    const std::string small = Block("tail");
    const std::string two = large + small;
    ASSERT_TRUE(pipe.writer.WriteRemote(two.data(), two.size()));
    CMSNFTPMessage first;
    CMSNFTPMessage second;
    ASSERT_EQ(first.ReadFrom(pipe.reader, Side::Remote), kReadComplete);
    ASSERT_EQ(second.ReadFrom(pipe.reader, Side::Remote), kReadComplete);
    EXPECT_TRUE(first.Wire() == large);
    EXPECT_TRUE(second.Wire() == small);
}

// A run is sealed block by block: the peer's proxy reads the sealed blocks as one run and opens
// them into the very blocks the client sent. A block tampered with anywhere in the run refuses
// the whole run, and a sealed line after sealed blocks is a unit of its own.
TEST_F(FtpBlocks, RunsAreSealedBlockByBlockAndOpenedWhole) {
    std::string blocks;
    // The blocks have mixed sizes (2045, 1, 14, 3000 and 2045 data bytes), each filled with the
    // digit of its size mod 10. Reading them unencrypted must give one run equal to all five.
    for (const size_t n : {size_t{2045}, size_t{1}, size_t{14}, size_t{3000}, size_t{2045}})
        blocks += Block(std::string(n, static_cast<char>('0' + n % 10)));
    auto plain = Pass(blocks, false);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->Wire() == blocks);
    ASSERT_TRUE(plain->Encrypt(&enc, rng));
    const std::string sealed(plain->Wire());
    // Five sealed blocks, each of kind 0.
    int count = 0;
    // Walks the sealed run by each header's length, checking that every block is kind 0 and
    // counting the blocks.
    for (size_t at = 0; at < sealed.size(); ++count) {
        EXPECT_EQ(sealed[at + 3], 0);
        at += 4 + (static_cast<uint8_t>(sealed[at + 1]) |
                   static_cast<size_t>(static_cast<uint8_t>(sealed[at + 2])) << 8);
    }
    EXPECT_EQ(count, 5);

    auto opened = Pass(sealed, true);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->Decrypt(&dec));
    EXPECT_TRUE(opened->Wire() == blocks);

    // Bit flips near the start, in the middle and at the very last byte of the sealed run must
    // each make the whole run fail to open.
    for (const size_t at : {size_t{10}, sealed.size() / 2, sealed.size() - 1}) {
        std::string flipped = sealed;
        flipped[at] ^= 0x01;
        auto tampered = Pass(flipped, true);
        ASSERT_TRUE(tampered);
        EXPECT_FALSE(tampered->Decrypt(&dec)) << at;
    }

    auto line = Pass("BYE 16777989\r\n", false);
    ASSERT_TRUE(line && line->Encrypt(&enc, rng));
    const std::string stream = sealed + std::string(line->Wire());
    ASSERT_TRUE(pipe.writer.WriteRemote(stream.data(), stream.size()));
    // Both messages share one flag set to true. The sealed run and the sealed line that follows it
    // must be read as two separate units and each opened.
    bool encrypted = true;
    CMSNFTPMessage data(&encrypted);
    CMSNFTPMessage bye(&encrypted);
    ASSERT_EQ(data.ReadFrom(pipe.reader, Side::Remote), kReadComplete);
    ASSERT_EQ(bye.ReadFrom(pipe.reader, Side::Remote), kReadComplete);
    ASSERT_TRUE(data.Decrypt(&dec));
    EXPECT_TRUE(data.Wire() == blocks);
    ASSERT_TRUE(bye.Decrypt(&dec));
    EXPECT_EQ(bye.Line(), "BYE 16777989\r\n");
}

TEST_F(FtpBlocks, OversizedBlockFailsAndAUsrCookieIsCutToItsDigits) {
    // The length bytes give 0x8001, one more than the 32768-byte block the first block test reads.
    // The read fails, so Pass returns nullptr.
    EXPECT_EQ(Pass(std::string("\x00\x01\x80", 3), false), nullptr); // 32769
    // Trailing non-digits after the cookie are cut. A USR line that is already digits only, and
    // lines that are not USR, come back unchanged.
    EXPECT_EQ(TrimMSNFTPUsr("USR bob@example.com 123456abc\r\n"), "USR bob@example.com 123456\r\n");
    EXPECT_EQ(TrimMSNFTPUsr("USR bob@example.com 123456\r\n"), "USR bob@example.com 123456\r\n");
    EXPECT_EQ(TrimMSNFTPUsr("VER MSNFTP\r\n"), "VER MSNFTP\r\n");
}

} // namespace
} // namespace krel
