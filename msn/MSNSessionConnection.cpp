#include "msn/MSNSessionConnection.h"

#include "crypto/CryptoListManager.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "msn/MSNFTPMessage.h"
#include "msn/MSNMainConnection.h"
#include "msn/MSNP2P.h"
#include "msn/MSNSession.h"
#include "msn/MSNTransferLink.h"
#include "msn/MSNTransfers.h"
#include "msn/ServiceList.h"
#include "platform/AsciiCase.h"
#include "session/ProxyHttpIENetIOForMSN.h"

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

namespace krel {
namespace {

// A presence refresh queued for the client; written only while no fresher presence line for
// the contact has come from the server.
class CMSNPresenceRefresh : public CMSNMessage {
public:
    CMSNPresenceRefresh(int protocol, std::shared_ptr<std::atomic<bool>> stale)
        : CMSNMessage(protocol, kMSNNotificationPayloadCap), m_stale(std::move(stale)) {}
    int WriteTo(CAbstractNetIO& transport, Side side) override {
        if (m_stale->load())
            return 1;
        return CMSNMessage::WriteTo(transport, side);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_stale;
};

} // namespace

CMSNSessionConnection::CMSNSessionConnection(CMSNMainConnection* listener, CSocket client,
                                             const std::string& /*name*/)
    : CSessionConnection(listener, std::move(client), {}),
      m_nicks(std::make_unique<CNickConverter>()) {
    SetNickConverter(m_nicks.get());
}

CMSNSessionConnection::CMSNSessionConnection(CMSNMainConnection* listener,
                                             std::unique_ptr<CAbstractNetIO> transport,
                                             std::string switchboardAddress,
                                             CMSNSessionConnection* owner)
    : CSessionConnection(listener, CSocket(), switchboardAddress), m_firstMessage(false),
      m_switchboardAddress(std::move(switchboardAddress)) {
    m_kind = MsnConnectionKind::Switchboard;
    SetMainTransport(std::move(transport));
    if (owner != nullptr)
        AttachTo(*owner);
}

CMSNSessionConnection::CMSNSessionConnection(CMSNMainConnection* listener,
                                             std::unique_ptr<CMSNTransferSetup> setup)
    : CSessionConnection(listener, CSocket(), {}), m_firstMessage(false) {
    m_kind = setup->kind;
    m_quiet = true;
    m_noReassembly = true;
    m_link = std::make_unique<CMSNTransferLink>(std::move(setup));
}

CMSNSessionConnection::~CMSNSessionConnection() {
    Stop();
    WaitForStop();
}

RelayVerdict CMSNSessionConnection::ProcessMessage(CAbstractNetIO& /*transport*/, CMessage& message,
                                                   Side sideRead) {
    auto* msn = AsMSNMessage(message);
    if (!m_secure || msn == nullptr || GetKind() != MsnConnectionKind::Switchboard)
        return RelayVerdict::Forward;
    return m_secure->ProcessMessage(*msn, sideRead == Side::Remote);
}

void CMSNSessionConnection::OnCloseSession(uint64_t sessionId) {
    const MsnConnectionKind kind = GetKind();
    if (sessionId != 0 && sessionId == m_sessionId.load() &&
        (kind == MsnConnectionKind::Switchboard || kind == MsnConnectionKind::P2P)) {
        m_closeRequested.store(true);
        WakeForStep(); // a sleeping connection acts on it now
    }
}

void CMSNSessionConnection::PerStep() {
    if (m_closeRequested.exchange(false)) {
        RequestStop();
        return;
    }
    if (m_secure)
        m_secure->FlushStep();
}

void CMSNSessionConnection::OnIdle() {
    if (m_spareMessage && m_spareMessage->HeldBytes() > kIdleMessageBytes)
        m_spareMessage.reset();
    if (m_transfers)
        m_transfers->Purge();
    if (m_secure)
        m_secure->OnIdleStep();
}

std::optional<std::chrono::milliseconds> CMSNSessionConnection::TimedWorkDelay() const {
    std::optional<std::chrono::milliseconds> delay;
    if (m_secure && m_secure->HasTimedWork())
        delay = std::chrono::seconds(1);
    if (m_transfers)
        if (const auto seconds = m_transfers->SecondsUntilPurge())
            if (!delay || std::chrono::seconds(*seconds) < *delay)
                delay = std::chrono::seconds(*seconds);
    // On a clock that a test moves, the conversation's limits are looked at again soon.
    if (delay && m_secure && !m_secure->UsesSystemClock())
        delay = std::min<std::chrono::milliseconds>(*delay, kMovedClockWaitLimit);
    return delay;
}

int CMSNSessionConnection::FramingProtocol() const {
    const int p = m_highestProtocol.load();
    return p == 0 ? 8 : p;
}

std::string CMSNSessionConnection::GetClientIP() const {
    std::lock_guard lock(m_ipLock);
    return m_clientIP;
}

CMSNMainConnection* CMSNSessionConnection::MSNListener() const {
    return static_cast<CMSNMainConnection*>(Listener());
}

std::string CMSNSessionConnection::BuildPresenceRefresh(int protocol, const std::string& status,
                                                        const std::string& contact,
                                                        const std::string& displayName,
                                                        const std::string& clientInfo) {
    // From protocol 14 on the network id stands between the account and the name.
    const std::string network = protocol > 13 ? " 1" : "";
    return "NLN " + status + " " + contact + network + " " + displayName + clientInfo + "\r\n";
}

CMSNSessionConnection::Fallback
CMSNSessionConnection::DecideFallback(bool automaticSettings, bool autoDetect, bool hasMain,
                                      bool mainConnected, bool mainIsDirect,
                                      const std::string& address, const SystemProxy* systemProxy) {
    Fallback f;
    if (!automaticSettings || !autoDetect || !hasMain || mainConnected || !mainIsDirect ||
        address.find(":1863") == std::string::npos)
        return f;
    if (systemProxy != nullptr && (systemProxy->kind == SystemProxyKind::SOCKS4 ||
                                   systemProxy->kind == SystemProxyKind::SOCKS5)) {
        f.route =
            systemProxy->kind == SystemProxyKind::SOCKS4 ? Fallback::Socks4 : Fallback::Socks5;
        f.host = systemProxy->host;
        f.port = systemProxy->port;
        if (f.route == Fallback::Socks5) {
            f.user = systemProxy->user;
            f.password = systemProxy->password;
        }
        return f;
    }
    f.route = Fallback::HttpGateway;
    return f;
}

// ---- Hooks ----

void CMSNSessionConnection::OnContactChanged(const std::string& contact) {
    CNickConverter* nicks = GetNickConverter();
    if (nicks == nullptr || GetKind() != MsnConnectionKind::Notification)
        return;
    std::string name;
    std::string status;
    std::string info;
    if (!nicks->GetServerName(contact, name) || !nicks->GetStatus(contact, status))
        return;
    nicks->GetClientInfo(contact, info);
    auto stale = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(m_refreshLock);
        auto& pending = m_pendingRefresh[contact];
        if (pending)
            pending->store(true); // the newer refresh replaces it
        pending = stale;
    }
    auto message = std::make_unique<CMSNPresenceRefresh>(FramingProtocol(), stale);
    message->SetCommandLine(BuildPresenceRefresh(FramingProtocol(), status, contact, name, info));
    message->SetFromServer(true);
    CNickConverterStore store(*nicks);
    message->ConvertNickWith(store, false, GetUserIdentity());
    QueueToClient(std::move(message));
}

int CMSNSessionConnection::GetStopRank() const {
    // Switchboards and transfers stop first, their notification connection last.
    return GetKind() == MsnConnectionKind::Notification ? 1 : 0;
}

std::unique_ptr<CMessage> CMSNSessionConnection::CreateMessage() {
    switch (GetKind()) {
    case MsnConnectionKind::FileTransfer:
    case MsnConnectionKind::P2P:
        // A transfer the proxy set up is read unit by unit (it may be encrypted); one the client
        // opened on its own through a listener is relayed as it comes.
        if (m_link && GetKind() == MsnConnectionKind::FileTransfer)
            return std::make_unique<CMSNFTPMessage>(m_link->EncryptedFlag());
        if (m_link)
            return std::make_unique<CMSNP2PMessage>();
        return std::make_unique<CGenericMessage>();
    case MsnConnectionKind::PassThrough:
        // Binary data: relayed as it comes.
        return std::make_unique<CGenericMessage>();
    default:
        if (m_spareMessage) {
            m_spareMessage->Reuse(FramingProtocol(), MSNPayloadCapFor(GetKind()));
            return std::move(m_spareMessage);
        }
        return std::make_unique<CMSNMessage>(FramingProtocol(), MSNPayloadCapFor(GetKind()));
    }
}

void CMSNSessionConnection::MessageDone(std::unique_ptr<CMessage> message) {
    // Only the plain message class: a subclass (a queued presence refresh) carries more.
    if (message == nullptr)
        return;
    CMessage& done = *message;
    if (typeid(done) != typeid(CMSNMessage))
        return;
    auto& msn = static_cast<CMSNMessage&>(done);
    if (msn.HeldBytes() > kKeptMessageBytes)
        return;
    m_spareMessage.reset(&msn);
    (void)message.release();
}

std::unique_ptr<CAbstractNetIO>
CMSNSessionConnection::CreateHttpProxyNetIO(const std::string& proxyHost, int proxyPort,
                                            const std::string& user, const std::string& password) {
    const MsnConnectionKind kind = GetKind();
    if (kind == MsnConnectionKind::FileTransfer || kind == MsnConnectionKind::P2P)
        return std::make_unique<CDirectNetIO>("Direct");
    if (IsPassThrough()) // plain HTTP goes direct, anything else through a CONNECT tunnel
        return CSessionConnection::CreateHttpProxyNetIO(proxyHost, proxyPort, user, password);
    // The MSN protocol itself goes through the proxy as requests to the HTTP gateway.
    auto gateway = std::make_unique<CProxyHttpIENetIOForMSN>(proxyHost, proxyPort, user, password);
    gateway->SetConnectionType(0, kind == MsnConnectionKind::Switchboard ? 1 : 0);
    return gateway;
}

void CMSNSessionConnection::OnConnectTo(const std::string& target) {
    CAbstractNetIO* main = MainTransport();
    // A client that comes through the SOCKS listener to the address of a transfer that its
    // conversation redirected: this connection carries that transfer, with its keys.
    if (GetKind() == MsnConnectionKind::Notification && m_firstMessage && !m_link &&
        GetListenerKind() == ListenerKind::Socks && MSNListener() != nullptr) {
        if (auto entry = MSNListener()->TakeFileTransfer(target)) {
            auto setup = std::make_unique<CMSNTransferSetup>();
            setup->announce = GetIntSetting(KrelFTP) != 0;
            if (dynamic_cast<CMSNTransferKeys*>(entry->ciphers.get()) != nullptr)
                setup->keys.reset(static_cast<CMSNTransferKeys*>(entry->ciphers.release()));
            m_link = std::make_unique<CMSNTransferLink>(std::move(setup));
            m_kind = MsnConnectionKind::FileTransfer;
            m_firstMessage = false;
            m_quiet = true;
            m_noReassembly = true;
            if (main != nullptr)
                main->KeepWriteBuffers(true);
        }
    }
    if (main == nullptr)
        return;
    // With automatic settings a blocked port fails fast, so the fallback runs.
    if (main->RawName() == "Direct" && GetIntSetting(UseSettingsFromDefaultClients) != 0)
        main->SetConnectTimeout(5);
    // The built-in notification server is asked for through its own gateway.
    if (auto* gateway = dynamic_cast<CProxyHttpIENetIOForMSN*>(main);
        gateway != nullptr && NamesEqual(target, ServiceList::BuiltInLoginServer("MSN")))
        gateway->SelectGateway(2);
}

void CMSNSessionConnection::OnConnectVia(const std::string& target) {
    CAbstractNetIO* main = MainTransport();
    SystemProxy proxy;
    const bool haveProxy = GetSystemProxy(proxy);
    const Fallback f = DecideFallback(
        GetIntSetting(UseSettingsFromDefaultClients) != 0,
        ServiceList::GetAutoDetectConnectionSettings(GetServiceName().c_str()), main != nullptr,
        main != nullptr && main->IsRemoteConnected(),
        main != nullptr && main->RawName() == "Direct", target, haveProxy ? &proxy : nullptr);
    if (f.route == Fallback::None)
        return;
    std::unique_ptr<CAbstractNetIO> next;
    if (f.route == Fallback::Socks4 || f.route == Fallback::Socks5)
        next = CreateSocksNetIO(f.host, f.port, f.route == Fallback::Socks4 ? 4 : 5, f.user,
                                f.password);
    if (!next) {
        // The HTTP gateway through the proxy of the environment (or straight to the gateway).
        auto gateway = std::make_unique<CProxyHttpIENetIOForMSN>();
        gateway->SetConnectionType(0, GetKind() == MsnConnectionKind::Switchboard ? 1 : 0);
        next = std::move(gateway);
    }
    next->SetLocalSocket(main->ForgetLocalSocket());
    next->CopyBufferedState(*main);
    SetMainTransport(std::move(next));
    OnConnectTo(target);
    CAbstractNetIO* fresh = MainTransport();
    if (fresh->ConnectRemoteAddress(target) && Listener() != nullptr)
        Listener()->SetFallbackNeeded(true);
}

void CMSNSessionConnection::OnStopping() {
    m_link.reset(); // the transfer's cipher objects go with it
    if (m_transfers)
        m_transfers->CloseListeners();
    // No referral or switchboard request of this connection is served from now on. Its
    // switchboards are its child connections: the stop then ends them and waits for them.
    if (CMSNMainConnection* listener = MSNListener())
        listener->PurgeOwner(this);
}

int CMSNSessionConnection::OnStop() {
    // A switchboard stopped before its client came leaves the listener's waiting list.
    if (GetKind() == MsnConnectionKind::Switchboard && MSNListener() != nullptr)
        MSNListener()->SwitchboardWaitOver(this);
    const int result = CSessionConnection::OnStop();
    if (m_owner != nullptr) {
        CMSNSessionConnection* owner = m_owner;
        m_owner = nullptr;
        owner->RemoveChildConnection(this);
    }
    return result;
}

void CMSNSessionConnection::OnStarting() {
    if (m_link && MainTransport() == nullptr) {
        auto transport = m_link->Connect(
            CancelEvent(), Clock(), [this] { return IsStopRequested(); },
            [this](const std::string& line) { PostStatusLine(line); },
            Listener() != nullptr ? Listener()->GetDescription() : std::string{});
        // Without both ends the connection ends at once (an unconnected transport).
        SetMainTransport(transport ? std::move(transport) : std::make_unique<CDirectNetIO>());
        return;
    }
    if (GetKind() == MsnConnectionKind::Switchboard && MainTransport() != nullptr &&
        !m_switchboardAddress.empty()) {
        WaitForClientAndConnect();
        if (MSNListener() != nullptr)
            MSNListener()->SwitchboardWaitOver(this);
    }
}

void CMSNSessionConnection::WaitForClientAndConnect() {
    CAbstractNetIO& transport = *MainTransport();
    const auto start = m_waitStart;
    while (!IsStopRequested() && !transport.IsLocalConnected()) {
        if (m_waitClock->Now() - start >= std::chrono::seconds(kClientWaitSeconds)) {
            transport.CloseListener();
            PostStatusLine(FormatText(kTextSwitchboardNotJoined, m_switchboardAddress.c_str(),
                                      kClientWaitSeconds));
            return;
        }
        if (!transport.AcceptLocalClient(false))
            return;
    }
    if (!transport.IsLocalConnected())
        return;
    OnConnectTo(m_switchboardAddress);
    const bool ok = transport.ConnectRemoteAddress(m_switchboardAddress) != 0;
    if (Listener() != nullptr)
        PostStatusLine(FormatText(ok ? kTextConnected : kTextConnectFailed,
                                  m_switchboardAddress.c_str(), transport.GetName().c_str(),
                                  Listener()->GetDescription().c_str()));
}

void CMSNSessionConnection::OnPassThrough() {
    m_kind = MsnConnectionKind::PassThrough;
    m_firstMessage = false;
}

void CMSNSessionConnection::AttachTo(CMSNSessionConnection& owner) {
    m_p2pMode = owner.m_p2pMode.load();
    // A switchboard speaks the protocol its notification connection agreed on.
    m_highestProtocol = owner.GetHighestProtocol();
    {
        std::lock_guard lock(m_ipLock);
        m_clientIP = owner.GetClientIP();
    }
    m_kind = MsnConnectionKind::Switchboard;
    m_owner = &owner;
    // A transport that opens its session with the first request opens a switchboard session.
    if (CAbstractNetIO* main = MainTransport())
        main->SetConnectionType(0, 1);
    // Display names follow what the notification connection learnt (it outlives its children).
    if (owner.GetNickConverter() != nullptr)
        SetNickConverter(owner.GetNickConverter());
    owner.AddChildConnection(this);
}

RelayVerdict CMSNSessionConnection::FilterMessage(CAbstractNetIO& transport, CMessage& message,
                                                  Side sideRead) {
    if (IsPassThrough())
        return RelayVerdict::Forward;
    const bool fromServer = sideRead == Side::Remote;
    if (m_link && GetKind() == MsnConnectionKind::FileTransfer)
        return m_link->FilterTransferUnit(message, fromServer);
    if (m_link && GetKind() == MsnConnectionKind::P2P) {
        auto* frame = dynamic_cast<CMSNP2PMessage*>(&message);
        return frame != nullptr ? m_link->FilterFrame(frame->Frame(), fromServer)
                                : RelayVerdict::Forward;
    }
    auto* msn = AsMSNMessage(message);
    if (msn == nullptr)
        return RelayVerdict::Forward;

    if (GetKind() == MsnConnectionKind::Notification && fromServer && msn->IsCommand("VER")) {
        int highest = m_highestProtocol.load();
        for (int i = 1; i < msn->FieldCount(); ++i) {
            const std::string field = msn->GetField(i);
            if (field.rfind("MSNP", 0) == 0) {
                const std::string digits = field.substr(4);
                if (!digits.empty() && digits.size() < 4 &&
                    digits.find_first_not_of("0123456789") == std::string::npos)
                    highest = std::max(highest, std::atoi(digits.c_str()));
            }
        }
        m_highestProtocol = highest;
    }

    if (m_firstMessage && Listener() != nullptr) {
        m_firstMessage = false;
        const std::string& line = msn->GetCommandLine();
        if (!fromServer && msn->IsCommand("VER")) {
            if (line.find("MSNP9") != std::string::npos)
                RecordClientProtocolMode(3);
            if (line.find("MSNP13") != std::string::npos)
                RecordClientProtocolMode(2);
        }
        if (msn->IsCommand("VER") && line.find("MSNFTP") != std::string::npos) {
            m_kind = MsnConnectionKind::FileTransfer;
            m_quiet = true;
            return RelayVerdict::Forward;
        }
        if (!fromServer) {
            const std::string identity = msn->GetUserIdentity();
            const std::string cookie = msn->GetCookie();
            if (!identity.empty() && !cookie.empty() && MSNListener() != nullptr)
                MSNListener()->TakeReferral(
                    identity, cookie, [this](CMSNSessionConnection& owner) { AttachTo(owner); });
        }
    }
    m_firstMessage = false;

    switch (GetKind()) {
    case MsnConnectionKind::Notification:
        return FilterNotification(transport, *msn, fromServer);
    case MsnConnectionKind::Switchboard:
        // The client's "USR" or "ANS" names its account: the conversation's session starts.
        if (!m_secure && !fromServer && (msn->IsCommand("USR") || msn->IsCommand("ANS")) &&
            !msn->GetField(2).empty()) {
            m_secure = std::make_unique<CMSNSession>(*this, msn->GetField(2),
                                                     [this] { CloseServerConnection(); });
            m_transfers = std::make_unique<CMSNTransfers>(*this, *m_secure);
            m_secure->MSNParser().SetTransferHooks(m_transfers.get());
            m_sessionId.store(m_secure->SessionId());
            m_secure->SetNamePrefixHandler([this](const std::string& contact,
                                                  const std::string& prefix) {
                // The prefix lives in the notification connection's converter, which re-sends
                // the contact's presence with it.
                CNickConverter* nicks = GetNickConverter();
                std::string stored;
                if (nicks == nullptr || (nicks->GetNamePrefix(contact, stored) && stored == prefix))
                    return;
                nicks->SetNamePrefix(contact, prefix);
                if (m_owner != nullptr)
                    m_owner->OnContactChanged(contact);
            });
        }
        if (m_secure)
            m_secure->OnSwitchboardMessage(*msn, fromServer);
        return RelayVerdict::Forward;
    default:
        return RelayVerdict::Forward;
    }
}

RelayVerdict CMSNSessionConnection::FilterNotification(CAbstractNetIO& transport,
                                                       CMSNMessage& message, bool fromServer) {
    if (!fromServer) {
        // Over the HTTP gateway the proxy answers pings itself.
        if (message.IsCommand("PNG") && transport.RawName() == "HTTP") {
            transport.WriteLocalText("QNG\r\n");
            return RelayVerdict::Swallow;
        }
        return RelayVerdict::Forward;
    }
    if (message.IsSwitchboardReferral()) {
        HandleSwitchboardReferral(message);
        return RelayVerdict::Forward;
    }
    if (message.IsCommand("NLN") || message.IsCommand("ILN") || message.IsCommand("FLN")) {
        // Queued refreshes of that contact are out of date now. The contact is the line's
        // account field itself: another account that merely contains it is someone else.
        int accountField = 1;
        int nameField = -1;
        if (!message.IsCommand("FLN"))
            CMSNMessage::ContactFields(message.GetCommand(), message.GetProtocol(), true,
                                       accountField, nameField);
        const std::string account = AsciiLowered(message.GetField(accountField));
        std::lock_guard lock(m_refreshLock);
        const auto it = m_pendingRefresh.find(account);
        if (it != m_pendingRefresh.end()) {
            it->second->store(true);
            m_pendingRefresh.erase(it);
        }
    }
    if (message.IsCommand("MSG")) {
        const std::string ip = GetHeaderValue(message.GetPayload(), "ClientIP");
        if (!ip.empty()) {
            std::lock_guard lock(m_ipLock);
            m_clientIP = ip;
        }
    }
    return RelayVerdict::Forward;
}

void CMSNSessionConnection::HandleSwitchboardReferral(CMSNMessage& message) {
    CMSNMainConnection* listener = MSNListener();
    if (listener == nullptr)
        return;
    if (GetListenerKind() != ListenerKind::Direct) {
        // The client reaches the switchboard through the SOCKS listener itself; its first
        // "USR"/"ANS" there finds this entry.
        listener->AddReferral(this, message.GetCookie());
        return;
    }
    // A notification connection that reaches its server through the HTTP gateway reaches the
    // switchboard the same way: a network that let the one through only so blocks the other.
    std::unique_ptr<CAbstractNetIO> transport;
    if (const auto* gateway = dynamic_cast<const CProxyHttpIENetIOForMSN*>(MainTransport()))
        transport = gateway->NewSessionTransport();
    else
        transport = CreateRemoteNetIO();
    if (transport)
        transport->SetConnectionType(0, 1); // the switchboard's polling profile
    std::string local;
    if (!transport ||
        !transport->OpenLocalListener(local, GetIntSetting(BindToAllInterfaces) == 0, 0)) {
        // The client then connects to the switchboard directly, without the proxy.
        return;
    }
    const std::string real = message.GetRedirectAddress();
    message.SetRedirectAddress(local);
    listener->RequestSwitchboard(this, std::move(transport), real, m_waitClock);
}

} // namespace krel
