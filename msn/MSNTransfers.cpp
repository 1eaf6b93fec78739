#include "msn/MSNTransfers.h"

#include "crypto/SymmetricCipherList.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiQuestion.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "msn/MSNInvitation.h"
#include "msn/MSNMainConnection.h"
#include "msn/MSNSession.h"
#include "msn/MSNSessionConnection.h"
#include "msn/MSNTransferLink.h"
#include "msn/MSNUDPP2PSessionConnection.h"
#include "session/SocketHelpers.h"
#include "session/UDPNetIO.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace krel {
namespace {

constexpr int kBlockedNoticeColor = 128;
constexpr int kUPnPFirstPort = 64000;
constexpr int kUPnPEndPort = 64500;
constexpr int kListenTries = 11;
// "KrelFTPAsk": what happens to a file offered in an unencrypted conversation.
constexpr int kUnencryptedTransfersAccepted = 0;
constexpr int kUnencryptedTransfersAsked = 1;

std::string BlockedNoticeHeader() {
    char color[16];
    std::snprintf(color, sizeof color, "%.6x", kBlockedNoticeColor);
    return std::string("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                       "X-MMS-IM-Format: FN=MS%20Shell%20Dlg; EF=; CO=") +
           color + "; CS=0; PF=0\r\n\r\n";
}

} // namespace

CSocket ListenFromPort(int first, bool loopbackOnly) {
    if (first <= 0)
        return CreateListeningSocket(0, loopbackOnly);
    for (int port = first; port < first + kListenTries && port <= 65535; ++port)
        if (CSocket socket = CreateListeningSocket(static_cast<uint16_t>(port), loopbackOnly))
            return socket;
    return {};
}

CMSNTransfers::CMSNTransfers(CMSNSessionConnection& connection, CMSNSession& conversation)
    : m_connection(connection), m_conversation(conversation) {}

CMSNTransfers::~CMSNTransfers() = default;

// ---- Cookies ----

const CMSNTransfers::Cookie* CMSNTransfers::Entry(uint32_t cookie, CookieList list) const {
    for (const Cookie& c : m_cookies[list])
        if (c.cookie == cookie)
            return &c;
    return nullptr;
}

CMSNTransfers::Cookie* CMSNTransfers::Entry(uint32_t cookie, CookieList list) {
    return const_cast<Cookie*>(std::as_const(*this).Entry(cookie, list));
}

CMSNTransfers::Cookie& CMSNTransfers::Add(uint32_t cookie, CookieList list) {
    if (Cookie* known = Entry(cookie, list))
        return *known;
    auto& entries = m_cookies[list];
    // The oldest goes first (its listener closes with it).
    if (entries.size() >= kMaxCookies)
        entries.pop_front();
    Cookie& added = entries.emplace_back();
    added.cookie = cookie;
    added.created = m_conversation.Now();
    return added;
}

int CMSNTransfers::Find(uint32_t cookie) const {
    for (const CookieList list : {kFromPeer, kFromClient})
        if (Entry(cookie, list) != nullptr)
            return list;
    return -1;
}

void CMSNTransfers::Forget(uint32_t cookie) {
    for (auto& list : m_cookies)
        std::erase_if(list, [&](const Cookie& c) { return c.cookie == cookie; });
}

void CMSNTransfers::Purge() {
    const int64_t now = m_conversation.Now();
    for (auto& list : m_cookies)
        std::erase_if(list, [&](const Cookie& c) { return now - c.created > kCookieLifetime; });
    for (Cookie& c : m_cookies[kReverse])
        if (c.socket && now - c.socketTime >= kReverseListenSeconds)
            c.socket.Close();
}

std::optional<int64_t> CMSNTransfers::SecondsUntilPurge() const {
    const int64_t now = m_conversation.Now();
    std::optional<int64_t> soonest;
    const auto consider = [&](int64_t at) {
        if (!soonest || at - now < *soonest)
            soonest = std::max<int64_t>(at - now, 0);
    };
    for (const auto& list : m_cookies)
        for (const Cookie& c : list)
            consider(c.created + kCookieLifetime + 1);
    for (const Cookie& c : m_cookies[kReverse])
        if (c.socket)
            consider(c.socketTime + kReverseListenSeconds);
    return soonest;
}

void CMSNTransfers::CloseListeners() {
    for (Cookie& c : m_cookies[kReverse])
        c.socket.Close();
}

// ---- Invitations ----

void CMSNTransfers::Invitation(CMSNMessage& message, bool outgoing) {
    std::string header;
    std::string body;
    message.GetMessage(header, body);
    const MSNInvitation invitation = ParseInvitation(body);
    const std::string& command = invitation.command;
    const uint32_t cookie = invitation.cookie;

    if ((command == "ACCEPT" || command == "CANCEL") && cookie != 0 && Find(cookie) >= 0) {
        if (command == "CANCEL") {
            Forget(cookie);
            return;
        }
        // Reverse mode: the inviting proxy announced the cookie; this side's client answers
        // without an address, so the peer's client is to serve the file, and the peer's
        // proxy cannot be reached: it is told where to come instead.
        if (outgoing && !invitation.HasExternal() && Find(cookie) == kFromPeer &&
            Entry(cookie, kAnnounced) != nullptr && Entry(cookie, kReverse) == nullptr &&
            GetIntSetting(KrelFTPReverse) == 0)
            (void)PrepareReverse(message, cookie);
        const Cookie* announced = Entry(cookie, kAnnounced);
        const Cookie* prepared = Entry(cookie, kReverse);
        const bool reverse =
            announced != nullptr && prepared != nullptr &&
            (outgoing ? announced->port != 0
                      : prepared->listening && invitation.address == kReverseAddress);
        // An acceptance without an address (the receiving side's first answer) keeps the
        // cookie: the address comes with the inviting side's acceptance that follows.
        if (!reverse && !invitation.HasExternal())
            return;
        if (!RedirectTransfer(invitation, body, outgoing, reverse))
            CancelInvitation(body, "FTTIMEOUT");
        message.SetMessage(header, body);
        Forget(cookie);
        return;
    }
    if (command == "CANCEL" && cookie != 0) {
        Forget(cookie); // a reverse announcement or preparation of an invitation not seen
        return;
    }
    if (command != "INVITE")
        return;
    const bool fileTransfer = invitation.IsFileTransfer() && cookie != 0;
    if (!outgoing) {
        const bool blockAll = GetIntSetting(BlockInviteAndMsnFtp) != 0 ||
                              (m_conversation.CurrentKeyNumber() == 0 &&
                               GetIntSetting(DiscardUnencryptedMessages) != 0);
        if (blockAll || (!fileTransfer && GetIntSetting(BlockInvite) != 0) ||
            (fileTransfer && !AcceptUnencryptedOffer(message, body))) {
            Block(message, body);
            return;
        }
    }
    if (!fileTransfer || Find(cookie) >= 0)
        return;
    Add(cookie, outgoing ? kFromClient : kFromPeer);
    // Behind NAT the peer cannot reach this side's proxy: the peer's proxy is asked to
    // listen instead (a peer without the system ignores the announcement).
    if (outgoing && GetIntSetting(KrelFTPReverse) != 0 && Entry(cookie, kReverse) == nullptr) {
        Add(cookie, kReverse);
        Announce(message, ReverseAnnouncementBody(cookie));
    }
}

void CMSNTransfers::OwnMessage(const std::string& header, const std::string& body) {
    // In an encrypted conversation only an announcement that came encrypted counts.
    if (m_conversation.CurrentKeyNumber() != 0 && m_conversation.ReceivedKeyNumber() == 0)
        return;
    const auto announced = ParseReverseAnnouncement(header, body);
    if (!announced)
        return;
    if (GetIntSetting(KrelFTPReverse) == 0) {
        // The invited side: the inviting proxy asks for the reverse mode.
        if (!announced->HasAddress())
            (void)Add(announced->cookie, kAnnounced);
        return;
    }
    // The inviting side behind NAT: where the peer's proxy waits, for an invitation of the
    // own client that asked for it.
    if (!announced->HasAddress() || Entry(announced->cookie, kReverse) == nullptr ||
        Find(announced->cookie) != kFromClient || Entry(announced->cookie, kAnnounced) != nullptr)
        return;
    Cookie& entry = Add(announced->cookie, kAnnounced);
    entry.address = announced->address;
    entry.port = announced->port;
}

void CMSNTransfers::Announce(const CMSNMessage& message, const std::string& body) {
    std::string header = ReverseAnnouncementHeader();
    std::string text = body;
    // Encrypted like any chat text; held back where an unencrypted text would be.
    m_conversation.MSNParser().ProcessOutgoingText(header, text, false);
    const bool held = (m_conversation.Flags() & CTRL_DO_NOT_FORWARD) != 0;
    // The flags belong to the client's message being handled, not to this one.
    m_conversation.ClearFlags();
    if (held)
        return;
    CMSNMessage announcement(message.GetProtocol(), message.PayloadCap());
    announcement.BuildFromText(header + text);
    (void)m_connection.SendToServer(announcement);
}

bool CMSNTransfers::PrepareReverse(const CMSNMessage& message, uint32_t cookie) {
    CSocket listener = ListenFromPort(GetIntSetting(KrelFTPPort), false);
    if (!listener)
        return false;
    const auto port = static_cast<uint16_t>(std::stoi(GetSocketPort(listener.Get(), false)));
    Cookie& prepared = Add(cookie, kReverse);
    prepared.listening = true;
    prepared.socket = std::move(listener);
    prepared.socketTime = m_conversation.Now();
    Announce(message, ReverseAnnouncementBody(cookie, HostAddress(), port));
    return true;
}

bool CMSNTransfers::AcceptUnencryptedOffer(const CMSNMessage& message,
                                           const std::string& body) const {
    // With a key and the own transfer on, the transfer runs sealed between the two proxies.
    if (m_conversation.CurrentKeyNumber() != 0 && GetIntSetting(KrelFTP) != 0)
        return true;
    switch (GetIntSetting(KrelFTPAsk)) {
    case kUnencryptedTransfersAccepted:
        return true;
    case kUnencryptedTransfersAsked:
        break;
    default:
        return false;
    }
    // The conversation's thread waits for the answer; the box refuses by itself after 20 s.
    auto offer = std::make_shared<FileTransferOffer>();
    offer->peer = message.GetField(1);
    offer->fileName = GetHeaderValue(body, "Application-File");
    const std::string size = GetHeaderValue(body, "Application-FileSize");
    offer->fileSize = std::strtoull(size.c_str(), nullptr, 10);
    return AskFileTransfer(std::move(offer));
}

void CMSNTransfers::Block(CMSNMessage& message, std::string body) {
    // The peer is told no; the own client only learns that an invitation was blocked.
    CancelInvitation(body, "REJECT");
    std::string header = "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgsinvite; "
                         "charset=UTF-8\r\n\r\n";
    m_conversation.MSNParser().ProcessOutgoingText(header, body, false);
    CMSNMessage answer(message.GetProtocol(), message.PayloadCap());
    answer.BuildFromText(header + body);
    (void)m_connection.SendToServer(answer);
    message.SetMessage(BlockedNoticeHeader(), Text(kTextInvitationBlocked));
}

std::unique_ptr<CMSNTransferKeys> CMSNTransfers::MakeKeys() const {
    const uint64_t key = m_conversation.CurrentKeyNumber();
    const SymmetricCipherList* ciphers = m_conversation.Services().ciphers;
    if (key == 0 || ciphers == nullptr || m_conversation.GetEncryptor(key) == nullptr ||
        m_conversation.GetDecryptor(key) == nullptr)
        return nullptr;
    auto keys = std::make_unique<CMSNTransferKeys>();
    keys->peer = m_conversation.CurrentPeer();
    keys->notices = m_conversation.SharedNotifier();
    keys->sessionId = m_conversation.SessionId();
    const int id = m_conversation.GetKeyCipherId(key);
    keys->encryptor = ciphers->CloneCipher(id, true, m_conversation.GetEncryptor(key));
    keys->decryptor = ciphers->CloneCipher(id, false, m_conversation.GetDecryptor(key));
    if (!keys->encryptor || !keys->decryptor)
        return nullptr;
    return keys;
}

std::string CMSNTransfers::HostAddress() const {
    // The address the server connection leaves from is the one the peer can reach.
    CAbstractNetIO* main = m_connection.Transport();
    if (main != nullptr && main->GetRemoteSocket() >= 0)
        return GetSocketIPAddress(main->GetRemoteSocket(), true, false);
    return GetLocalHostAddress();
}

bool CMSNTransfers::RedirectTransfer(const MSNInvitation& invitation, std::string& body,
                                     bool outgoing, bool reverse) {
    CMSNMainConnection* listener = m_connection.MSNListener();
    const Cookie* announced = Entry(invitation.cookie, kAnnounced);
    Cookie* prepared = Entry(invitation.cookie, kReverse);
    if (listener == nullptr || (reverse && (announced == nullptr || prepared == nullptr)))
        return false;
    auto setup = std::make_unique<CMSNTransferSetup>();
    setup->kind = MsnConnectionKind::FileTransfer;
    setup->announce = GetIntSetting(KrelFTP) != 0;
    setup->keys = MakeKeys();
    if (outgoing) {
        // The own client listens.
        setup->clientTarget =
            invitation.HasInternal()
                ? invitation.internalAddress + ":" + std::to_string(invitation.internalPort)
                : invitation.address + ":" + std::to_string(invitation.port);
    }
    if (outgoing && reverse) {
        // The peer's proxy waits at the address it announced and this proxy connects there;
        // the peer learns no address of this side.
        setup->peerTarget = announced->address + ":" + std::to_string(announced->port);
        SetReverseAddress(body, false);
        if (!invitation.internalAddress.empty())
            SetReverseAddress(body, true);
    } else if (outgoing) {
        // The peer is sent to a listener of the proxy.
        setup->peerListener = ListenFromPort(GetIntSetting(KrelFTPPort), false);
        if (!setup->peerListener)
            return false;
        const auto port =
            static_cast<uint16_t>(std::stoi(GetSocketPort(setup->peerListener.Get(), false)));
        const std::string address = HostAddress();
        SetInvitationAddress(body, false, address, port);
        if (invitation.HasInternal())
            SetInvitationAddress(body, true, address, port);
    } else if (reverse) {
        // The peer's proxy comes to the listener prepared for it; the own client comes to a
        // listener of the proxy (behind the SOCKS listener too: the client's connection to
        // that address then passes through it).
        setup->peerListener = std::move(prepared->socket);
        if (!setup->peerListener || !ListenForClient(invitation, *setup, body))
            return false;
    } else {
        // The peer listens; the own client is sent to the proxy.
        setup->peerTarget = invitation.address + ":" + std::to_string(invitation.port);
        if (m_connection.GetListenerKind() == ListenerKind::Socks) {
            // The client comes through the SOCKS listener to the announced address; that
            // connection takes the keys. The internal address is made the same, so the client
            // has only the announced one to choose.
            auto keys = std::move(setup->keys);
            listener->AddFileTransfer(&m_connection, setup->peerTarget, CSocket(), std::move(keys));
            if (invitation.HasInternal())
                SetInvitationAddress(body, true, invitation.address,
                                     static_cast<uint16_t>(invitation.port));
            return true;
        }
        if (!ListenForClient(invitation, *setup, body))
            return false;
    }
    listener->RequestTransfer(&m_connection, std::move(setup));
    return true;
}

bool CMSNTransfers::ListenForClient(const MSNInvitation& invitation, CMSNTransferSetup& setup,
                                    std::string& body) {
    const bool loopbackOnly = GetIntSetting(BindToAllInterfaces) == 0;
    setup.clientListener = CreateListeningSocket(0, loopbackOnly);
    if (!setup.clientListener)
        return false;
    const auto port =
        static_cast<uint16_t>(std::stoi(GetSocketPort(setup.clientListener.Get(), false)));
    const std::string address = loopbackOnly ? "127.0.0.1" : GetLocalHostAddress();
    SetInvitationAddress(body, false, address, port);
    if (invitation.HasInternal() || invitation.internalAddress == kReverseAddress)
        SetInvitationAddress(body, true, address, port);
    return true;
}

// ---- P2P ----

void CMSNTransfers::P2P(CMSNMessage& message, bool outgoing) {
    std::string header;
    std::string body;
    message.GetMessage(header, body);
    P2PParts parts;
    if (!GetP2PParts(body, parts))
        return; // not a P2P body: forwarded untouched
    CParser& parser = m_conversation.MSNParser();
    bool changed = false;
    if (outgoing) {
        if (parts.SessionId() == 0)
            changed = RewriteP2PTransport(parts.data, true, *this) || changed;
        if (m_p2pEncryption && m_conversation.CurrentKeyNumber() != 0 && !parts.data.empty()) {
            CDataBuffer data(std::move(parts.data)); // moved in and out, not copied
            parser.EncryptOutgoing(header, data, true);
            parts.data = data.Release();
            changed = true;
        }
        // Tells a proxy on the other end that this end encrypts P2P data; a client there
        // ignores the unknown header.
        if (m_conversation.CurrentKeyNumber() != 0 &&
            FindHeaderValue(header, kP2PEncryptionHeader) < 0 &&
            AddHeaderLine(header, std::string(kP2PEncryptionHeader) + ": ON"))
            changed = true;
    } else {
        if (!parts.data.empty()) {
            CDataBuffer data(std::move(parts.data));
            parser.ProcessIncoming(header, data, true, false);
            parts.data = data.Release();
            changed = true;
        }
        const bool announced = NamesEqual(GetHeaderValue(header, kP2PEncryptionHeader), "on");
        if (announced)
            m_p2pEncryption = true;
        if (FindHeaderValue(header, kP2PEncryptionHeader) >= 0) {
            RemoveHeader(header, kP2PEncryptionHeader);
            changed = true;
        }
        // The peer's proxy holds the conversation's key too and announces itself on every P2P
        // message it sends: one without the announcement had it taken off on the way, and the
        // P2P data of this conversation goes in clear (the word is not protected).
        if (!announced && m_conversation.CurrentKeyNumber() != 0 && !m_p2pInClearReported) {
            m_p2pInClearReported = true;
            m_conversation.PostNotification(
                kNoticeUnencrypted,
                FormatText(kTextP2PInClear, m_conversation.CurrentPeer().c_str()));
        }
        if (parts.SessionId() == 0)
            changed = RewriteP2PTransport(parts.data, false, *this) || changed;
    }
    if (changed)
        message.SetMessage(header, JoinP2PParts(parts));
}

std::string CMSNTransfers::OpenTcpRelay(bool clientListens, const std::string& clientTarget,
                                        const std::string& peerInternal,
                                        const std::string& peerExternal) {
    CMSNMainConnection* listener = m_connection.MSNListener();
    if (listener == nullptr)
        return {};
    auto setup = std::make_unique<CMSNTransferSetup>();
    setup->kind = MsnConnectionKind::P2P;
    setup->keys = MakeKeys();
    setup->encryptFrames = m_p2pEncryption;
    std::string address;
    CSocket* socket = nullptr;
    if (clientListens) {
        setup->clientTarget = clientTarget;
        setup->peerListener = ListenFromPort(GetIntSetting(KrelFTPPort), false);
        socket = &setup->peerListener;
        address = HostAddress();
    } else {
        setup->peerTarget = peerInternal.empty() ? peerExternal : peerInternal;
        setup->peerTarget2 = peerInternal.empty() ? std::string{} : peerExternal;
        const bool loopbackOnly = GetIntSetting(BindToAllInterfaces) == 0;
        setup->clientListener = CreateListeningSocket(0, loopbackOnly);
        socket = &setup->clientListener;
        address = loopbackOnly ? "127.0.0.1" : GetLocalHostAddress();
    }
    if (!*socket)
        return {};
    const std::string port = GetSocketPort(socket->Get(), false);
    listener->RequestTransfer(&m_connection, std::move(setup));
    return address + ":" + port;
}

std::string CMSNTransfers::OpenUdpRelay(bool fromClient, bool external,
                                        const std::string& addresses, int port) {
    CMSNMainConnection* listener = m_connection.MSNListener();
    if (listener == nullptr)
        return {};
    auto io = std::make_unique<CUDPNetIO>("UDP");
    const std::string far = addresses.empty() ? GetLocalHostAddress() : addresses;
    if (!io->ConnectRemote(far, port))
        return {};
    const int localPort = fromClient ? GetIntSetting(MSNp2pUDPPort) : 0;
    if (!io->ConnectLocal({}, localPort < 0 || localPort > 65535 ? 0 : localPort))
        return {};
    const std::string endpoint = io->GetLocalSocketEndpoint();
    const std::string relayPort = endpoint.substr(endpoint.rfind(':') + 1);
    // From the client's offer the peer comes to the relay's own socket; from the peer's offer
    // the own client does.
    const std::string address = fromClient ? HostAddress() : "127.0.0.1";
    auto keys = MakeKeys();
    const bool encrypt = m_p2pEncryption;
    // std::function wants a copyable target: the relay's parts wait in a shared holder.
    struct Parts {
        std::unique_ptr<CUDPNetIO> io;
        std::unique_ptr<CMSNTransferKeys> keys;
    };
    auto parts = std::make_shared<Parts>(Parts{std::move(io), std::move(keys)});
    listener->RequestConnection(&m_connection, [listener, parts, encrypt, fromClient]() {
        return static_cast<CSessionConnection*>(new CMSNUDPP2PSessionConnection(
            listener, std::move(parts->io), std::move(parts->keys), encrypt, fromClient));
    });
    m_udpRelay[external ? 1 : 0] = address + ":" + relayPort;
    return m_udpRelay[external ? 1 : 0];
}

bool CMSNTransfers::MapPort(int localPort, const std::string& protocol, std::string& address,
                            int& port) {
    if (GetIntSetting(EnableWinXPUPnPNAT) == 0)
        return false;
    if (!m_upnp)
        m_upnp = std::make_unique<CUPnPNetManager>(kUPnPFirstPort, kUPnPEndPort);
    if (!m_upnp->AddMapping({}, localPort, "Krel - MSN P2P redirection", protocol))
        return false;
    address = m_upnp->ExternalAddress();
    port = m_upnp->MappedPort();
    return !address.empty();
}

std::string CMSNTransfers::ClientIP() {
    return m_connection.GetClientIP();
}

} // namespace krel
