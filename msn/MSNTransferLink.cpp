/*
 * Gives a file-transfer or P2P connection its two socket ends and filters what crosses between
 * them. Connect makes the client end first and then the peer end, each accepted on a listener or
 * connected to a target, and joins them in one direct transport. FilterTransferUnit then watches
 * the "VER" lines: the client's line gets a marker, the peer's line loses it, and the flags set on
 * the way decide when units start to be sealed toward the peer and opened from it. FilterFrame
 * seals or opens raw P2P bytes in place with the same keys when the setup asks for it.
 */
#include "msn/MSNTransferLink.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "msn/MSNFTPMessage.h"
#include "msn/MSNP2P.h"
#include "session/SocketHelpers.h"

#include <chrono>

namespace krel {
namespace {

// Each accept waits at most this long, so a stop is noticed between waits; the 30-second end wait
// is about 200 such steps.
constexpr long long kAcceptStepMicros = 150 * 1000;

const std::string kMarker = " KRELFTP";
const std::string kMarkerPro = " KRELFTPPRO";

// Searches again from the start after each cut, so every occurrence goes, including one that a cut
// has just joined together.
void CutAll(std::string& line, const std::string& marker) {
    for (size_t at = line.find(marker); at != std::string::npos; at = line.find(marker))
        line.erase(at, marker.size());
}

} // namespace

CMSNTransferLink::CMSNTransferLink(std::unique_ptr<CMSNTransferSetup> setup)
    : m_setup(std::move(setup)) {
    if (m_setup->keys)
        m_pool = std::make_unique<BufferedRandomPool>();
}

CMSNTransferLink::~CMSNTransferLink() = default;

// The marker goes before the trailing CR/LF, which is kept: "VER 1 MSNFTP\r\n" becomes "VER 1
// MSNFTP KRELFTP\r\n".
std::string CMSNTransferLink::MarkClientVersion(const std::string& line, bool peerAnnounced) {
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    return line.substr(0, end) + (peerAnnounced ? kMarkerPro : kMarker) + line.substr(end);
}

std::string CMSNTransferLink::StripPeerVersion(const std::string& line, bool& announced,
                                               bool& pro) {
    // " KRELFTPPRO" begins with " KRELFTP", so the longer marker is cut first; the other order
    // would leave "PRO" behind and also set announced.
    pro = line.find("KRELFTPPRO") != std::string::npos;
    std::string out = line;
    CutAll(out, kMarkerPro);
    announced = out.find(kMarker) != std::string::npos;
    CutAll(out, kMarker);
    return out;
}

CSocket CMSNTransferLink::MakeEnd(CSocket& listener, const std::string& target,
                                  const std::string& target2, const CWakeEvent& cancel,
                                  const CNetClock& clock,
                                  const std::function<bool()>& stopRequested,
                                  const std::function<void(const std::string&)>& status,
                                  const std::string& service) {
    CSocket accepted;
    // The accept loop ends on a stop, an accept error, the 30-second limit or a connection. The
    // listener is closed in every case, and only an accepted connection is logged.
    if (listener) {
        const auto start = clock.Now();
        while (!stopRequested() && clock.Now() - start < std::chrono::seconds(kEndWaitSeconds)) {
            uint32_t ip = 0;
            const int r =
                AcceptWithTimeout(listener.Get(), accepted, &ip, kAcceptStepMicros, &cancel);
            if (r < 0)
                break;
            if (r > 0) {
                status(FormatText(kTextConnectionReceived, FormatIPv4(ip).c_str(),
                                  GetSocketPort(listener.Get(), false).c_str(), service.c_str()));
                break;
            }
        }
        listener.Close();
        return accepted;
    }
    const std::string mode = FormatText(kTextMode, "Direct");
    // A second target sends the connection to ConnectToAnyAddress, which is given both; the log
    // line then shows both targets.
    CSocket connected = target2.empty() ? ConnectToAddress(target, kEndWaitSeconds, &cancel, &clock)
                                        : ConnectToAnyAddress(target, target2, 10, &cancel,
                                                              kEndWaitSeconds, &clock);
    const std::string shown = target2.empty() ? target : target + " " + target2;
    status(FormatText(connected ? kTextConnected : kTextConnectFailed, shown.c_str(), mode.c_str(),
                      service.c_str()));
    return connected;
}

std::unique_ptr<CAbstractNetIO> CMSNTransferLink::Connect(
    const CWakeEvent& cancel, const CNetClock& clock, const std::function<bool()>& stopRequested,
    const std::function<void(const std::string&)>& status, const std::string& service) {
    // The peer end is tried only once the client end exists, so a missing client never leaves a
    // peer waiting on a listener.
    CSocket client = MakeEnd(m_setup->clientListener, m_setup->clientTarget, {}, cancel, clock,
                             stopRequested, status, service);
    if (!client)
        return nullptr;
    CSocket peer = MakeEnd(m_setup->peerListener, m_setup->peerTarget, m_setup->peerTarget2, cancel,
                           clock, stopRequested, status, service);
    if (!peer)
        return nullptr;
    auto transport = std::make_unique<CDirectNetIO>("Direct");
    transport->KeepWriteBuffers(true);
    transport->SetLocalSocket(std::move(client));
    transport->SetRemoteSocket(std::move(peer));
    return transport;
}

RelayVerdict CMSNTransferLink::FilterTransferUnit(CMessage& message, bool fromPeer) {
    auto* unit = dynamic_cast<CMSNFTPMessage*>(&message);
    if (unit == nullptr)
        return RelayVerdict::Forward;
    const CMSNTransferKeys* keys = m_setup->keys.get();
    // Only "VER" units of a keyed, announcing link that is not yet sealed are changed; they are
    // always forwarded in clear.
    if (unit->IsText() && unit->Line().rfind("VER", 0) == 0 && keys != nullptr &&
        m_setup->announce && !m_encrypted) {
        if (fromPeer) {
            bool announced = false;
            bool pro = false;
            unit->SetLine(StripPeerVersion(unit->Line(), announced, pro));
            // A peer line marked "PRO" means both sides seal from now on. A plain marker only
            // makes the client's next "VER" line carry " KRELFTPPRO", and sealing starts after
            // that line.
            if (pro)
                m_encrypted = true; // the peer's proxy answered: everything after is sealed
            else if (announced)
                m_peerAnnounced = true;
        } else {
            unit->SetLine(MarkClientVersion(unit->Line(), m_peerAnnounced));
            // This line still goes in clear; what follows it is sealed both ways.
            if (m_peerAnnounced)
                m_encrypted = true;
        }
        return RelayVerdict::Forward;
    }
    // Until sealing starts, units pass unchanged; a keyed link that announces reports this once
    // through its notifier, or through a fresh CSessionNotifier when it has none.
    if (!m_encrypted) {
        if (keys != nullptr && m_setup->announce && !m_inClearReported) {
            m_inClearReported = true;
            const std::string text = FormatText(kTextTransferInClear, keys->peer.c_str());
            if (keys->notices != nullptr)
                keys->notices->PostNotification(kNoticeUnencrypted, text, keys->sessionId);
            else
                CSessionNotifier().PostNotification(kNoticeUnencrypted, text, keys->sessionId);
        }
        return RelayVerdict::Forward;
    }
    // A unit that cannot be opened or sealed closes the connection instead of passing on.
    if (fromPeer)
        return unit->Decrypt(keys->decryptor.get()) ? RelayVerdict::Forward : RelayVerdict::Close;
    return unit->Encrypt(keys->encryptor.get(), *m_pool) ? RelayVerdict::Forward
                                                         : RelayVerdict::Close;
}

RelayVerdict CMSNTransferLink::FilterFrame(std::string& bytes, bool fromPeer) {
    const CMSNTransferKeys* keys = m_setup->keys.get();
    // Frames are changed in place and always forwarded; empty frames, links without keys and links
    // that do not encrypt frames pass untouched.
    if (!m_setup->encryptFrames || keys == nullptr || bytes.empty())
        return RelayVerdict::Forward;
    if (fromPeer)
        DecryptBufferChained(keys->decryptor.get(), bytes.data(), bytes.size(),
                             keys->encryptor.get());
    else
        EncryptBufferChained(keys->encryptor.get(), bytes.data(), bytes.size(), true);
    return RelayVerdict::Forward;
}

} // namespace krel
