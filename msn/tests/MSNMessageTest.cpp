#include "msn/MSNMessage.h"

#include "GuiRecorder.h"
#include "session/AbstractNetIO.h"
#include "session/SessionEnvironment.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace krel {
namespace {

// A transport whose local side is the client end of a socket pair and whose remote side the
// server end, so a test writes what "the client" or "the server" sent.
class PairedTransport {
public:
    PairedTransport() {
        int client[2];
        int server[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, client), 0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, server), 0);
        io.SetLocalSocket(CSocket(client[0]));
        io.SetRemoteSocket(CSocket(server[0]));
        clientPeer = client[1];
        serverPeer = server[1];
    }
    ~PairedTransport() {
        close(clientPeer);
        close(serverPeer);
    }
    void Feed(Side side, const std::string& bytes) {
        const int fd = side == Side::Local ? clientPeer : serverPeer;
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string Drain(Side side) {
        const int fd = side == Side::Local ? clientPeer : serverPeer;
        std::string out;
        char b[65536];
        while (true) {
            const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n <= 0)
                break;
            out.append(b, static_cast<size_t>(n));
        }
        return out;
    }
    CDirectNetIO io;
    int clientPeer = -1;
    int serverPeer = -1;
};

// Reads until the message is whole or the read fails, as the relay does over several cycles
// when a large message comes in more than one piece.
int ReadWhole(CMSNMessage& m, CDirectNetIO& io, Side side) {
    int r = kReadIncomplete;
    for (int i = 0; i < 100 && r == kReadIncomplete; ++i)
        r = m.ReadFrom(io, side);
    return r;
}

std::string ChatPayloadOf(const std::string& text) {
    return "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + text;
}

struct FramingCase {
    const char* name;
    Side from;
    int protocol;
    std::string bytes;   // what the peer sent
    std::string payload; // what the message takes as payload
    std::string after;   // the command line read next from the same side ("" = none)
};

TEST(MSNMessageFraming, BytesTakenByCommandDirectionAndProtocol) {
    const std::string adl = "ADL 7 120\r\n" + std::string(120, 'a');
    const FramingCase cases[] = {
        {"MSG with text", Side::Local, 8, "MSG 1 N 5\r\nhelloPNG\r\n", "hello", "PNG\r\n"},
        {"MSG length 0 reads nothing more", Side::Local, 8, "MSG 1 N 0\r\nPNG\r\n", "", "PNG\r\n"},
        {"ADL from client at 13", Side::Local, 13, adl + "PNG\r\n", std::string(120, 'a'),
         "PNG\r\n"},
        {"ADL from client at 12 has none", Side::Local, 12, "ADL 7 120\r\nPNG\r\n", "", "PNG\r\n"},
        {"ADL from server never", Side::Remote, 15, "ADL 7 OK\r\nCHG 8 NLN\r\n", "",
         "CHG 8 NLN\r\n"},
        {"GCF from server at 11 uses field 3", Side::Remote, 11, "GCF 3 Shields.xml 4\r\nxmlsX\r\n",
         "xmls", "X\r\n"},
        {"GCF from server at 13 uses field 2", Side::Remote, 13, "GCF 3 4\r\nxmlsX\r\n", "xmls",
         "X\r\n"},
        {"UBX at 14 uses field 3", Side::Remote, 14, "UBX a@b.c 1 3\r\nubxX\r\n", "ubx", "X\r\n"},
        {"UBX at 11 uses field 2", Side::Remote, 11, "UBX a@b.c 3\r\nubxX\r\n", "ubx", "X\r\n"},
        {"UUM at 14", Side::Local, 14, "UUM 2 a@b.c 32 1 2\r\nhiX\r\n", "hi", "X\r\n"},
        {"QRY", Side::Local, 8, "QRY 9 PROD0090YUAUV{2B 32\r\n" + std::string(32, 'f') + "X\r\n",
         std::string(32, 'f'), "X\r\n"},
        {"OK in the length field", Side::Remote, 11, "UUX 4 OK\r\nX\r\n", "", "X\r\n"},
        {"missing length field", Side::Remote, 8, "MSG Hotmail\r\nX\r\n", "", "X\r\n"},
        {"unknown command", Side::Remote, 15, "ZZZ 1 500\r\nX\r\n", "", "X\r\n"},
        {"trailing blank after length", Side::Local, 8, "MSG 1 N 2 \r\nhiX\r\n", "hi", "X\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairedTransport t;
        t.Feed(c.from, c.bytes);
        CMSNMessage m(c.protocol, kMSNNotificationPayloadCap);
        ASSERT_EQ(m.ReadFrom(t.io, c.from), 1);
        EXPECT_EQ(m.GetPayload(), c.payload);
        EXPECT_EQ(m.FromServer(), c.from == Side::Remote);
        CMSNMessage next(c.protocol, kMSNNotificationPayloadCap);
        ASSERT_EQ(next.ReadFrom(t.io, c.from), 1);
        EXPECT_EQ(next.GetCommandLine(), c.after);
    }
}

TEST(MSNMessageFraming, LengthIsRewrittenOnWrite) {
    struct Case {
        const char* name;
        std::string line;
        std::string payload;
        bool toServer;
        int protocol;
        std::string expected;
    };
    const Case cases[] = {
        {"MSG grows", "MSG 1 N 3\r\n", "abcdef", true, 8, "MSG 1 N 6\r\nabcdef"},
        {"OK kept", "UUX 4 OK\r\n", "", false, 11, "UUX 4 OK\r\n"},
        {"ok kept in lower case", "UUX 4 ok\r\n", "", false, 11, "UUX 4 ok\r\n"},
        {"built text", "MSG 0 N XXX\r\n", "hi", true, 13, "MSG 0 N 2\r\nhi"},
        {"server MSG toward client", "MSG a@b.c Name 1\r\n", "xyz", false, 8,
         "MSG a@b.c Name 3\r\nxyz"},
        {"ADL toward server", "ADL 7 1\r\n", "<ml/>", true, 13, "ADL 7 5\r\n<ml/>"},
        {"no payload command", "CHG 8 NLN 0\r\n", "", true, 15, "CHG 8 NLN 0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMSNMessage m(c.protocol);
        m.SetCommandLine(c.line);
        m.SetPayload(c.payload);
        PairedTransport t;
        ASSERT_EQ(m.WriteTo(t.io, c.toServer ? Side::Remote : Side::Local), 1);
        EXPECT_EQ(t.Drain(c.toServer ? Side::Remote : Side::Local), c.expected);
    }
}

// A transport whose text writes are its own (as the HTTP gateway's and the UDP transport's
// are): it records each text it is handed.
class RecordingTextTransport : public CAbstractNetIO {
public:
    int ReadRemote(void*, size_t, size_t*) override { return 0; }
    int ReadLocal(void*, size_t, size_t*) override { return 0; }
    int WriteRemote(const void*, size_t) override { return 0; }
    int WriteLocal(const void*, size_t) override { return 0; }
    int WriteRemoteText(std::string_view text) override {
        toServer.emplace_back(text);
        return 1;
    }
    int WriteLocalText(std::string_view text) override {
        toClient.emplace_back(text);
        return 1;
    }
    std::vector<std::string> toServer;
    std::vector<std::string> toClient;
};

// A message is written as one text, whether its line goes as it came or with a new length:
// a transport whose text writes are its own gets it in one call.
TEST(MSNMessageFraming, ATransportsOwnTextWritesGetTheWholeMessageAtOnce) {
    RecordingTextTransport t;
    CMSNMessage grown(12);
    grown.SetCommandLine("MSG 1 N 3\r\n");
    grown.SetPayload("abcdef");
    ASSERT_EQ(grown.WriteTo(t, Side::Remote), 1);
    CMSNMessage same(12);
    same.SetCommandLine("MSG a@b.c Name 3\r\n");
    same.SetPayload("xyz");
    ASSERT_EQ(same.WriteTo(t, Side::Local), 1);
    CMSNMessage bare(12);
    bare.SetCommandLine("PNG\r\n");
    ASSERT_EQ(bare.WriteTo(t, Side::Remote), 1);
    EXPECT_EQ(t.toServer, (std::vector<std::string>{"MSG 1 N 6\r\nabcdef", "PNG\r\n"}));
    EXPECT_EQ(t.toClient, (std::vector<std::string>{"MSG a@b.c Name 3\r\nxyz"}));
}

// A connection reads message after message into one object: emptied for the next read, it
// keeps the blocks of its line and payload, takes the framing it is given, and leaves nothing
// of the message before.
TEST(MSNMessageFraming, AReusedMessageReadsTheNextOneAfresh) {
    PairedTransport t;
    const std::string first(300, 'f');
    const std::string line = "UUX 1 " + std::to_string(first.size()) + "\r\n";
    t.Feed(Side::Remote, line + first + "ADL 2 3\r\nabcCHG 3 NLN\r\n");
    CMSNMessage m(12, kMSNSwitchboardPayloadCap);
    ASSERT_EQ(ReadWhole(m, t.io, Side::Remote), kReadComplete);
    ASSERT_EQ(m.GetPayload(), first);
    const uint8_t* payloadBlock = m.Payload().Data();
    const std::size_t held = m.HeldBytes();

    m.Reuse(13, kMSNNotificationPayloadCap);
    EXPECT_EQ(m.GetCommandLine(), "");
    EXPECT_EQ(m.GetCommand(), "");
    EXPECT_TRUE(m.Payload().IsEmpty());
    EXPECT_FALSE(m.FromServer());
    EXPECT_EQ(m.GetProtocol(), 13);
    EXPECT_EQ(m.PayloadCap(), kMSNNotificationPayloadCap);
    EXPECT_EQ(m.HeldBytes(), held);

    // "ADL" from the client carries a payload at 13 (not at 12).
    t.Feed(Side::Local, "ADL 2 3\r\nabc");
    ASSERT_EQ(ReadWhole(m, t.io, Side::Local), kReadComplete);
    EXPECT_TRUE(m.IsCommand("ADL"));
    EXPECT_EQ(m.GetPayload(), "abc");
    EXPECT_EQ(m.Payload().Data(), payloadBlock);
    // The server's "ADL" has none: its "abc" is not a payload, and what follows is read as
    // the next line.
    ASSERT_EQ(ReadWhole(m, t.io, Side::Remote), kReadComplete);
    EXPECT_EQ(m.GetCommandLine(), "ADL 2 3\r\n");
    EXPECT_TRUE(m.Payload().IsEmpty());
    ASSERT_EQ(ReadWhole(m, t.io, Side::Remote), kReadComplete);
    EXPECT_EQ(m.GetCommandLine(), "abcCHG 3 NLN\r\n");
}

TEST(MSNMessageFraming, BodyThatGrowsUpdatesContentLengthAndLine) {
    CMSNMessage m(12);
    m.SetCommandLine("MSG 3 A 52\r\n");
    m.SetPayload("MIME-Version: 1.0\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello");
    ASSERT_EQ(m.SetBody("a much longer body"), 1);
    std::string header;
    std::string body;
    m.GetMessage(header, body);
    EXPECT_EQ(body, "a much longer body");
    EXPECT_EQ(header,
              "MIME-Version: 1.0\r\nContent-Length: 18\r\nContent-Type: text/plain\r\n\r\n");
    const std::string wire = m.Serialize(true);
    EXPECT_EQ(wire.substr(0, wire.find("\r\n") + 2),
              "MSG 3 A " + std::to_string(header.size() + body.size()) + "\r\n");

    // A payload without a header block gets an empty one.
    CMSNMessage bare(12);
    bare.SetCommandLine("MSG 1 N 2\r\n");
    bare.SetPayload("hi");
    bare.SetBody("yo");
    EXPECT_EQ(bare.GetPayload(), "\r\nyo");

    // After decryption the transport headers go.
    CMSNMessage enc(12);
    enc.SetCommandLine("MSG 1 N 1\r\n");
    enc.SetPayload("A: 1\r\nKeyNum: 1f\r\nVia: x\r\nB: 2\r\n\r\nbody");
    enc.AfterCrypto();
    EXPECT_EQ(enc.GetPayload(), "A: 1\r\nB: 2\r\n\r\nbody");
}

TEST(MSNMessageFraming, MalformedOrOversizedInputClosesThatSide) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t cap;
        CMSNMessage::ReadError error;
    };
    const Case cases[] = {
        {"negative", "MSG 1 N -5\r\n", kMSNSwitchboardPayloadCap,
         CMSNMessage::ReadError::BadLength},
        {"sign", "MSG 1 N +5\r\n", kMSNSwitchboardPayloadCap, CMSNMessage::ReadError::BadLength},
        {"letters", "MSG 1 N 5x\r\n", kMSNSwitchboardPayloadCap, CMSNMessage::ReadError::BadLength},
        {"hex", "MSG 1 N 0x10\r\n", kMSNSwitchboardPayloadCap, CMSNMessage::ReadError::BadLength},
        {"overflowing digits", "MSG 1 N 99999999999999999999999\r\n", kMSNNotificationPayloadCap,
         CMSNMessage::ReadError::PayloadTooLarge},
        {"switchboard cap", "MSG 1 N 65537\r\n", kMSNSwitchboardPayloadCap,
         CMSNMessage::ReadError::PayloadTooLarge},
        {"notification cap", "MSG 1 N 1048577\r\n", kMSNNotificationPayloadCap,
         CMSNMessage::ReadError::PayloadTooLarge},
        {"line without end", std::string(5000, 'A'), kMSNNotificationPayloadCap,
         CMSNMessage::ReadError::LineTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairedTransport t;
        t.Feed(Side::Remote, c.bytes);
        CMSNMessage m(8, c.cap);
        EXPECT_EQ(m.ReadFrom(t.io, Side::Remote), 0);
        EXPECT_EQ(m.LastReadError(), c.error);
        EXPECT_FALSE(t.io.IsRemoteConnected());
        EXPECT_TRUE(t.io.IsLocalConnected()); // the other side is untouched
    }

    // At the caps exactly, and a line of exactly 4096 bytes, are accepted.
    PairedTransport t;
    t.Feed(Side::Local, "MSG 1 N 65536\r\n" + std::string(65536, 'x'));
    CMSNMessage sb(8, kMSNSwitchboardPayloadCap);
    ASSERT_EQ(ReadWhole(sb, t.io, Side::Local), kReadComplete);
    EXPECT_EQ(sb.GetPayload().size(), 65536u);
    std::string longLine = "CHG 1 NLN " + std::string(4096 - 12, 'z') + "\r\n";
    ASSERT_EQ(longLine.size(), 4096u);
    t.Feed(Side::Local, longLine);
    ASSERT_EQ(sb.ReadFrom(t.io, Side::Local), 1);
    EXPECT_EQ(sb.GetCommandLine(), longLine);
}

// A command line of exactly 4096 bytes that ends with a bare line feed is taken; written on,
// with its length field (the last field) rewritten, it must stay within the 4096 bytes that the
// next reader takes (it used to leave with CR LF, one byte over). A line that a rewrite makes
// longer than that is not written, and the connection ends.
TEST(MSNMessageFraming, WhatIsWrittenStaysWithinTheLineCap) {
    const std::string head = "MSG ";
    const std::string tail = " N 3\n";
    const std::string line =
        head + std::string(kMSNMaxLineBytes - head.size() - tail.size(), 't') + tail;
    ASSERT_EQ(line.size(), kMSNMaxLineBytes);
    PairedTransport t;
    t.Feed(Side::Local, line + "abc");
    CMSNMessage m(12);
    ASSERT_EQ(ReadWhole(m, t.io, Side::Local), kReadComplete);
    EXPECT_EQ(m.GetCommandLine(), line);
    ASSERT_EQ(m.WriteTo(t.io, Side::Remote), 1);
    const std::string relayed = t.Drain(Side::Remote);
    EXPECT_EQ(relayed, line + "abc");
    // The server's copy of the program reads it as it was sent.
    PairedTransport next;
    next.Feed(Side::Remote, relayed);
    CMSNMessage again(12);
    ASSERT_EQ(ReadWhole(again, next.io, Side::Remote), kReadComplete);
    EXPECT_EQ(again.GetPayload(), "abc");

    // A rewrite that would make the line longer than the cap.
    m.SetPayload(std::string(1000, 'p')); // the length field grows from 1 digit to 4
    EXPECT_EQ(m.WriteTo(t.io, Side::Remote), 0);
    EXPECT_EQ(t.Drain(Side::Remote), "");
    // Lines ended by CR LF keep it.
    CMSNMessage crlf(12);
    crlf.SetCommandLine("RNG 1 10.0.0.6:1863 CKI 8.5 a@b.c A\r\n");
    EXPECT_EQ(crlf.SetField(6, "B"), 1);
    EXPECT_EQ(crlf.GetCommandLine(), "RNG 1 10.0.0.6:1863 CKI 8.5 a@b.c B\r\n");
}

// A message that comes in pieces is read without waiting for the rest: each read takes what
// is there and reports the message incomplete, the bytes stay with the transport, and the read
// that finds the last piece returns the whole message. Meanwhile the other side is read as
// usual, and a side that holds no whole message does not count as pending.
TEST(MSNMessageFraming, PiecesOfAMessageWaitInTheTransportWhileTheOtherSideIsRead) {
    const std::string payload = ChatPayloadOf("hello in pieces");
    const std::string message = "MSG 2 N " + std::to_string(payload.size()) + "\r\n" + payload;
    for (const size_t cut : {size_t{3}, size_t{9}, message.size() - 5}) {
        SCOPED_TRACE(cut);
        PairedTransport t;
        t.Feed(Side::Local, message.substr(0, cut));
        CMSNMessage client(12, kMSNSwitchboardPayloadCap);
        EXPECT_EQ(client.ReadFrom(t.io, Side::Local), kReadIncomplete);
        EXPECT_FALSE(t.io.HasPendingInput(Side::Local));
        EXPECT_EQ(t.io.Input(Side::Local), message.substr(0, cut));

        t.Feed(Side::Remote, "JOI bob@example.com Bob\r\n");
        CMSNMessage server(12, kMSNSwitchboardPayloadCap);
        ASSERT_EQ(server.ReadFrom(t.io, Side::Remote), kReadComplete);
        EXPECT_EQ(server.GetCommandLine(), "JOI bob@example.com Bob\r\n");

        t.Feed(Side::Local, message.substr(cut) + "PNG\r\n");
        ASSERT_EQ(client.ReadFrom(t.io, Side::Local), kReadComplete);
        EXPECT_EQ(client.GetPayload(), payload);
        // The next command came with the same read: it is pending, and read without the socket.
        EXPECT_TRUE(t.io.HasPendingInput(Side::Local));
        ASSERT_EQ(client.ReadFrom(t.io, Side::Local), kReadComplete);
        EXPECT_EQ(client.GetCommandLine(), "PNG\r\n");
        EXPECT_TRUE(t.io.Input(Side::Local).empty());
    }
}

// A peer that goes away in the middle of a message ends the read with a failure, and the side
// is closed, instead of a read that waits for bytes that never come.
TEST(MSNMessageFraming, PeerLeavingMidMessageFailsTheRead) {
    for (const std::string partial : {"PN", "MSG 2 N 100\r\n0123456789"}) {
        SCOPED_TRACE(partial);
        PairedTransport t;
        t.Feed(Side::Remote, partial);
        CMSNMessage m(12, kMSNSwitchboardPayloadCap);
        EXPECT_EQ(m.ReadFrom(t.io, Side::Remote), kReadIncomplete);
        ::shutdown(t.serverPeer, SHUT_WR);
        EXPECT_EQ(m.ReadFrom(t.io, Side::Remote), kReadFailed);
        EXPECT_FALSE(t.io.IsRemoteConnected());
    }
}

// The status line that reports a closed connection names the command, never other bytes of
// the stream: a line without a command is usually the text of a message that was framed wrong.
TEST(MSNMessageRead, ClosingStatusLineNamesOnlyACommand) {
    ::testsupport::GuiRecorder sink;
    const std::string tooLong = "MSN connection closed: the server sent a command line longer "
                                "than 4096 bytes";
    const struct {
        const char* name;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"chat text", "Meet-me-at-nine\x1b[2J" + std::string(5000, 'x'), tooLong},
        {"command", "CHG 1 NLN " + std::string(5000, 'z'), tooLong + " (CHG)"},
        {"bad length", "MSG 1 N -5\r\n",
         "MSN connection closed: the server sent a malformed payload length (MSG)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = sink.Status().size();
        PairedTransport t;
        t.Feed(Side::Remote, c.bytes);
        CMSNMessage m(8, kMSNSwitchboardPayloadCap);
        EXPECT_EQ(m.ReadFrom(t.io, Side::Remote), 0);
        const std::vector<std::string> lines = sink.Status();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), c.line);
    }
}

TEST(MSNMessageFields, AccessorsTable) {
    struct Case {
        std::string line;
        bool fromServer;
        std::string cookie, redirect, identity, contact;
        bool end, leave, referral, serverRedirect;
    };
    const Case cases[] = {
        {"XFR 10 SB 10.0.0.5:1863 CKI 17262740.1050826919.32308\r\n", true,
         "17262740.1050826919.32308", "10.0.0.5:1863", "", "", false, false, true, false},
        {"XFR 3 NS 10.0.0.1:1863 0 10.0.0.2:1863\r\n", true, "", "10.0.0.1:1863", "", "", false,
         false, false, true},
        {"RNG 11752013 10.0.0.6:1863 CKI 849102291.520491113 Ex@Mple.com Ex%20Name\r\n", true,
         "849102291.520491113", "10.0.0.6:1863", "", "", false, false, true, false},
        {"USR 2 OK Me@Example.com Me 1 0\r\n", true, "Me@Example.com", "", "me@example.com", "",
         false, false, false, false},
        {"USR 1 Me@Example.com 17262740.1050826919.32308\r\n", false, "17262740.1050826919.32308",
         "", "me@example.com", "", false, false, false, false},
        {"ANS 1 Me@Example.com 849102291.520491113 11752013\r\n", false, "849102291.520491113", "",
         "me@example.com", "", false, false, false, false},
        {"USR 1 TWN I me@example.com\r\n", true, "I", "", "", "", false, false, false, false},
        {"IRO 1 1 2 Other@Example.com Other\r\n", true, "", "", "", "other@example.com", false,
         false, false, false},
        {"CAL 2 Other@Example.com\r\n", false, "", "", "", "other@example.com", false, false, false,
         false},
        {"JOI Other@example.com Other\r\n", true, "", "", "", "other@example.com", false, false,
         false, false},
        {"BYE other@example.com\r\n", true, "", "", "", "other@example.com", false, true, false,
         false},
        {"BYE\r\n", false, "", "", "", "", true, false, false, false},
        {"FLN other@example.com\r\n", true, "", "", "", "other@example.com", false, true, false,
         false},
        {"OUT OTH\r\n", true, "", "", "", "", true, false, false, false},
        {"OTH\r\n", false, "", "", "", "", true, false, false, false},
        {"SSD 5\r\n", true, "", "", "", "", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CMSNMessage m(12);
        m.SetCommandLine(c.line);
        m.SetFromServer(c.fromServer);
        EXPECT_EQ(m.GetCookie(), c.cookie);
        EXPECT_EQ(m.GetRedirectAddress(), c.redirect);
        EXPECT_EQ(m.GetUserIdentity(), c.identity);
        EXPECT_EQ(m.GetContactAddress(), c.contact);
        EXPECT_EQ(m.IsEndOfConnection(), c.end);
        EXPECT_EQ(m.IsLeaveMessage(), c.leave);
        EXPECT_EQ(m.IsSwitchboardReferral(), c.referral);
        EXPECT_EQ(m.IsServerRedirect(), c.serverRedirect);
    }
}

// The command is field 0, compared whole and with its letter case: a longer or shorter word
// is another command, and so is one in lower case. It follows every change of the line.
TEST(MSNMessageFields, TheCommandIsTheWholeFirstField) {
    const struct {
        std::string line;
        std::string command;
    } cases[] = {
        {"USR 1 TWN I me@example.com\r\n", "USR"},
        {"USR\r\n", "USR"},
        {"USR  \t\r\n", "USR"},
        {"USRX 1\r\n", "USRX"},
        {"US 1\r\n", "US"},
        {"usr 1\r\n", "usr"},
        {" USR 1\r\n", ""},
        {"\r\n", ""},
        {"MSG\t1 N 3\r\n", "MSG\t1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CMSNMessage m(12);
        m.SetCommandLine(c.line);
        EXPECT_EQ(m.GetCommand(), c.command);
        EXPECT_EQ(m.Command(), c.command);
        EXPECT_EQ(m.IsCommand("USR"), c.command == "USR");
        EXPECT_EQ(m.IsCommand("MSG"), c.command == "MSG");
        EXPECT_TRUE(m.IsCommand(c.command));
        EXPECT_EQ(m.GetField(0), c.command);
        EXPECT_EQ(CMSNMessage::PayloadLengthField(c.command, 15, false),
                  c.command == "MSG" ? 3 : -1);
    }
    CMSNMessage m(12);
    m.SetCommandLine("USR 1 me@example.com\r\n");
    ASSERT_EQ(m.SetField(0, "ANS"), 1);
    EXPECT_TRUE(m.IsCommand("ANS"));
    EXPECT_FALSE(m.IsCommand("USR"));
    m.BuildFromText("text");
    EXPECT_TRUE(m.IsDataMessage());
    m.BuildLocalNotice("a@b.c", "me@example.com", "hi", false);
    EXPECT_EQ(m.GetContactAddress(), "a@b.c");
    m.SetCommandLine("OUT");
    EXPECT_TRUE(m.IsEndOfConnection());
}

TEST(MSNMessageFields, FieldEditsAndRedirectRewriting) {
    CMSNMessage m(12);
    m.SetCommandLine("XFR 3 NS 10.0.0.1:1863 0 10.0.0.2:1863 \r\n");
    EXPECT_EQ(m.FieldCount(), 6);
    EXPECT_EQ(m.GetField(5), "10.0.0.2:1863"); // trailing blank removed
    EXPECT_EQ(m.GetField(6), "");
    EXPECT_EQ(m.SetField(9, "x"), 0);
    EXPECT_EQ(m.GetTransactionId(), 3);
    m.SetRedirectAddress("127.0.0.1:40000");
    EXPECT_EQ(m.GetCommandLine(), "XFR 3 NS 127.0.0.1:40000 0 127.0.0.1:40000\r\n");

    CMSNMessage sb(12);
    sb.SetCommandLine("XFR 10 SB 10.0.0.5:1863 CKI 1.2.3\r\n");
    sb.SetRedirectAddress("127.0.0.1:5");
    EXPECT_EQ(sb.GetCommandLine(), "XFR 10 SB 127.0.0.1:5 CKI 1.2.3\r\n");

    CMSNMessage rng(12);
    rng.SetCommandLine("RNG 1 10.0.0.6:1863 CKI 8.5 a@b.c A\r\n");
    rng.SetRedirectAddress("127.0.0.1:6");
    EXPECT_EQ(rng.GetCommandLine(), "RNG 1 127.0.0.1:6 CKI 8.5 a@b.c A\r\n");
    EXPECT_EQ(rng.SetField(6, "New%20Name"), 1);
    EXPECT_EQ(rng.GetCommandLine(), "RNG 1 127.0.0.1:6 CKI 8.5 a@b.c New%20Name\r\n");
}

TEST(MSNMessageFields, ContentTypeAndBuiltMessages) {
    CMSNMessage m;
    m.SetCommandLine("MSG 1 N 0");
    EXPECT_EQ(m.GetCommandLine(), "MSG 1 N 0\r\n");
    m.SetPayload("MIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\n\r\n");
    EXPECT_EQ(m.GetContentType(), "text/x-msmsgscontrol");
    m.SetCommandLine("QRY 1 x 0");
    EXPECT_EQ(m.GetContentType(), "");

    CMSNMessage text;
    text.BuildFromText("control text");
    EXPECT_EQ(text.Serialize(true), "MSG 0 N 12\r\ncontrol text");

    CMSNMessage notice;
    notice.BuildLocalNotice("peer@example.com", "me@example.com", "Hello", false);
    const std::string expectedPayload =
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nX-MMS-IM-Format: "
        "FN=MS%20Sans%20Serif; EF=; CO=0000dc; CS=0; PF=0\r\n\r\nHello";
    EXPECT_EQ(notice.Serialize(false), "MSG peer@example.com Krel " +
                                           std::to_string(expectedPayload.size()) + "\r\n" +
                                           expectedPayload);
    notice.BuildLocalNotice("peer@example.com", "me@example.com", "Hello", true);
    EXPECT_EQ(notice.GetCommandLine(), "MSG 0 N XXX\r\n");
}

class FakeNickStore : public CMSNNickStore {
public:
    struct Entry {
        std::string server, status, info, custom, prefix;
    };
    bool GetServerName(const std::string& c, std::string& out) override {
        return Get(c, &Entry::server, out);
    }
    void SetServerName(const std::string& c, const std::string& v) override { map[c].server = v; }
    void SetStatus(const std::string& c, const std::string& v) override { map[c].status = v; }
    void SetClientInfo(const std::string& c, const std::string& v) override { map[c].info = v; }
    bool GetCustomName(const std::string& c, std::string& out) override {
        return Get(c, &Entry::custom, out);
    }
    bool GetNamePrefix(const std::string& c, std::string& out) override {
        const auto it = map.find(c);
        if (it == map.end())
            return false;
        out = it->second.prefix;
        return true;
    }
    bool UseCustomNames() const override { return customNames; }
    bool UseNamePrefix() const override { return namePrefix; }

    std::map<std::string, Entry> map;
    bool customNames = false;
    bool namePrefix = true;

private:
    bool Get(const std::string& c, std::string Entry::*field, std::string& out) {
        const auto it = map.find(c);
        if (it == map.end() || (it->second.*field).empty())
            return false;
        out = it->second.*field;
        return true;
    }
};

TEST(MSNMessageNicks, PresenceLinesByProtocol) {
    struct Case {
        int protocol;
        std::string line;
        bool customNames;
        std::string expected;
        std::string status, info;
    };
    const Case cases[] = {
        {14, "NLN NLN Bob@Example.com 1 Bob%20B 2788999212 %3Cmsnobj%3E\r\n", false,
         "NLN NLN Bob@Example.com 1 [E]%20Bob%20B 2788999212 %3Cmsnobj%3E\r\n", "NLN",
         " 2788999212 %3Cmsnobj%3E"},
        {13, "NLN BSY bob@example.com Bob%20B 2788999212\r\n", false,
         "NLN BSY bob@example.com [E]%20Bob%20B 2788999212\r\n", "BSY", " 2788999212"},
        {14, "ILN 9 AWY bob@example.com 1 Bob 0\r\n", false,
         "ILN 9 AWY bob@example.com 1 [E]%20Bob 0\r\n", "AWY", " 0"},
        {12, "ILN 9 AWY bob@example.com Bob 0\r\n", true,
         "ILN 9 AWY bob@example.com [E]%20Trusted 0\r\n", "AWY", " 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FakeNickStore store;
        store.customNames = c.customNames;
        store.map["bob@example.com"].prefix = "[E]%20";
        store.map["bob@example.com"].custom = "Trusted";
        CMSNMessage m(c.protocol);
        m.SetCommandLine(c.line);
        m.ConvertNickWith(store, false, "me@example.com");
        EXPECT_EQ(m.GetCommandLine(), c.expected);
        EXPECT_EQ(store.map["bob@example.com"].status, c.status);
        EXPECT_EQ(store.map["bob@example.com"].info, c.info);
    }
}

TEST(MSNMessageNicks, OwnAccountClientLinesAndOffline) {
    FakeNickStore store;
    store.map["bob@example.com"].prefix = "(M)%20";

    CMSNMessage own(13);
    own.SetCommandLine("NLN NLN me@example.com Me 0\r\n");
    own.ConvertNickWith(store, false, "me@example.com");
    EXPECT_EQ(own.GetCommandLine(), "NLN NLN me@example.com Me 0\r\n");
    EXPECT_EQ(store.map.count("me@example.com"), 0u);

    CMSNMessage fromServer(13);
    fromServer.SetCommandLine("ADD 5 RL 0 bob@example.com Bob\r\n");
    fromServer.ConvertNickWith(store, false, "me@example.com");
    EXPECT_EQ(fromServer.GetCommandLine(), "ADD 5 RL 0 bob@example.com (M)%20Bob\r\n");

    // From the client, the name goes back to what the server last sent.
    CMSNMessage fromClient(13);
    fromClient.SetCommandLine("REA 6 bob@example.com (M)%20Bob\r\n");
    fromClient.ConvertNickWith(store, true, "me@example.com");
    EXPECT_EQ(fromClient.GetCommandLine(), "REA 6 bob@example.com Bob\r\n");

    // With neither setting on, nothing changes, but the server's name is still recorded.
    store.namePrefix = false;
    CMSNMessage plain(13);
    plain.SetCommandLine("NLN NLN bob@example.com Robert 0\r\n");
    plain.ConvertNickWith(store, false, "me@example.com");
    EXPECT_EQ(plain.GetCommandLine(), "NLN NLN bob@example.com Robert 0\r\n");
    EXPECT_EQ(store.map["bob@example.com"].server, "Robert");

    CMSNMessage fln(13);
    fln.SetCommandLine("FLN bob@example.com\r\n");
    fln.ConvertNickWith(store, false, "me@example.com");
    EXPECT_EQ(store.map["bob@example.com"].status, "");

    // No at sign: not an account.
    CMSNMessage group(13);
    group.SetCommandLine("LST 1 2 3 4 5 group 7\r\n");
    group.ConvertNickWith(store, false, "me@example.com");
    EXPECT_EQ(group.GetCommandLine(), "LST 1 2 3 4 5 group 7\r\n");
}

} // namespace
} // namespace krel
