#include "session/Parser.h"

#include "crypto/SymmetricCipherList.h"
#include "foundation/Base64.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/ControlSender.h"
#include "session/InbandHeaders.h"
#include "session/ProtocolVersion.h"
#include "session/Session.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cryptopp/misc.h>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <strings.h>
#include <thread>

namespace krel {

namespace {

constexpr const char* kContentType = "text/x-velmar";

// The major version of a "Via" value: the number between the last blank before the first "."
// and that ".". None when it cannot be read.
std::optional<int> PeerMajorVersion(std::string_view via) {
    const size_t dot = via.find('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    const size_t blank = via.rfind(' ', dot);
    if (blank == std::string::npos)
        return std::nullopt;
    const std::string digits(via.substr(blank + 1, dot - blank - 1));
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(digits);
}

} // namespace

CParser::CParser(CSession& session, CControlSender& sender)
    : m_session(session), m_sender(sender) {}

std::string CParser::ForCodePage(const std::string& text) const {
    return EncodeForCodePage(text, m_session.GetCodePage());
}

std::string CParser::PackNewText(const CryptoPP::BlockCipher* encryptor, uint64_t keyNumber,
                                 const std::string& body) {
    CReplayRecord* seen = m_session.ReplayRecordOf(keyNumber);
    // A short text carries only a few random bytes, so the same text written twice can pack
    // alike by chance, and the peer would refuse the second as a replay. Packing again until the
    // bytes are new to this key (neither sent nor received under it) keeps a genuine text from
    // ever looking like a replayed or reflected one.
    for (int attempt = 0; attempt < kMaxPackAttempts; ++attempt) {
        std::string packed;
        packed.reserve(body.size() + 1);
        packed.append(body).push_back('\0');
        if (!PackCipherBlocks(encryptor, m_session.RandomPool(), packed, true))
            return {};
        if (seen == nullptr)
            return packed;
        const CReplayRecord::Digest digest = CReplayRecord::DigestOf(packed);
        if (seen->Check(digest) == CReplayRecord::Seen::New) {
            // Should it come back to this side, it is recognised as its own.
            seen->NoteSent(digest);
            return packed;
        }
    }
    return {};
}

void CParser::EncryptOutgoing(std::string& headerBlock, CDataBuffer& body, bool binary) {
    if (headerBlock.empty())
        headerBlock = "\r\n\r\n";
    m_session.ClearFlags();
    if (body.IsEmpty())
        return;
    const uint64_t keyNumber = m_session.CurrentKeyNumber();
    if (keyNumber == 0) {
        // A text goes out without a key: the user is told first.
        m_session.BeforeClearText();
        if (m_session.Settings().discardUnencrypted) {
            body = ForCodePage(Text(kTextMessageBlocked));
            m_session.SetFlag(CTRL_DO_NOT_FORWARD);
        }
        return;
    }
    const CryptoPP::BlockCipher* encryptor = m_session.GetEncryptor(keyNumber);
    bool encrypted = false;
    if (encryptor != nullptr) {
        if (binary) {
            EncryptBufferChained(encryptor, body.Data(), body.Length(), true);
            encrypted = true;
        } else {
            std::string packed = PackNewText(encryptor, keyNumber, body.AsString());
            if (!packed.empty()) {
                body = Base64Encode(packed);
                encrypted = true;
            }
        }
    }
    if (!encrypted) {
        // Never let the plain text out under a key number.
        body = ForCodePage(Text(kTextMessageBlocked));
        m_session.SetFlag(CTRL_DO_NOT_FORWARD);
        return;
    }
    // Both lines in one insertion.
    const std::string_view version = kViaVersionText;
    std::string lines;
    lines.reserve(32 + version.size());
    lines.append("KeyNum: ");
    inband::AppendKeyNumber(lines, keyNumber);
    lines.append("\r\nVia: ").append(version);
    inband::AppendHeader(headerBlock, lines);
}

void CParser::ProcessIncoming(std::string& headerBlock, CDataBuffer& body, bool binary,
                              bool invitation) {
    m_lastLevel = kLevelUnencrypted;
    m_session.ClearFlags();

    // The headers read here, in one pass over the block.
    constexpr std::array<std::string_view, 5> kNames{"Content-Type", "Via", "Rcpt", "MessageType",
                                                     "KeyNum"};
    const auto [contentType, via, rcpt, type, keyNumber] = HeaderValueViews(headerBlock, kNames);

    if (contentType == kContentType)
        m_session.SetFlag(CTRL_DO_NOT_FORWARD);

    const int peerIndex = m_session.FindUser(m_session.CurrentPeer());
    if (!via.empty() && peerIndex >= 0 && !m_session.UserHasProgram(peerIndex)) {
        const std::string viaText(via);
        m_session.SetPeerVia(viaText);
        const auto major = PeerMajorVersion(via);
        if (major && *major != kOwnMajorVersion)
            m_session.PostNotification(kNoticeVersionMismatch,
                                       FormatText(kTextVersionWarning, kShortVersionText,
                                                  m_session.CurrentPeer().c_str(),
                                                  viaText.c_str()));
    }

    // An empty "Rcpt" names nobody in particular.
    if (!rcpt.empty() && rcpt != m_session.OwnIdentity()) {
        m_session.SetFlag(CTRL_NOT_FOR_ME);
        return;
    }

    HandleMessageType(headerBlock, type);

    m_session.SetReceivedKeyNumber(keyNumber.empty() ? 0 : HexToUInt64(keyNumber));

    if (!body.IsEmpty())
        HandleBody(headerBlock, !via.empty(), body, binary, invitation);
}

void CParser::HandleMessageType(const std::string& headerBlock, std::string_view type) {
    if (type.empty())
        return;
    CSession& s = m_session;
    const std::string& peer = s.CurrentPeer();

    if (type == "CipherNotAvailable" && s.GetPeerState() == kStateUnknown) {
        // Told before the negotiation ends, so that the end does not tell it again.
        s.TellUnencrypted(peer, kTextCipherUnavailable, kNoticeUnencrypted);
        if (s.Finished() != 1)
            s.OnNegotiationEnd();
    }
    if (type == "SessionClosed" && m_sender.CheckSessionEndAuth(headerBlock) &&
        TakeToken(headerBlock))
        s.SetFlag(CTRL_SESSION_CLOSED);
    if (type == "CryptoDrop") {
        bool accepted = false;
        if (m_sender.CheckCryptoDropAuth(headerBlock, accepted) && TakeToken(headerBlock)) {
            if (accepted) {
                s.SetFlag(CTRL_CRYPTO_DROPPED);
                s.MarkPeerDropAccepted();
                if (s.AllUsersAcceptedDrop())
                    s.DisableEncryption(true);
            } else if (s.Settings().promptWhenUnencryptedUserInConf) {
                s.PostNotification(kNoticeDropRefused, Text(kTextDropRefused));
            }
        }
    }
    if (s.Negotiator() != nullptr || s.Finished() == 1)
        return;

    const std::string symmetric = GetHeaderValue(headerBlock, "SymmetricCipher");
    const std::string asymmetric = GetHeaderValue(headerBlock, "AsymmetricCipher");
    const std::string keyProviders = GetHeaderValue(headerBlock, "KeyProviders");
    const SymmetricCipherList& ciphers = *s.Services().ciphers;
    const AsymmetricNegotiatorList& negotiators = *s.Services().negotiators;

    if (type == "CryptoRequest") {
        // Both sides asked at once: the side whose identity sorts higher leaves the answer to
        // the other one and takes its reply, so both end on the same choice.
        if (s.OwnRequestSent() && s.OwnIdentity() > peer)
            return;
        s.SetCipherId(ciphers.SelectFromOffer(symmetric));
        const int id =
            negotiators.SelectUsableFromOffer(asymmetric, s.OwnIdentity(), s.ServiceName());
        s.CreateNegotiator(id, keyProviders);
        m_sender.SendCryptoReply(peer);
        s.StartNegotiator();
        return;
    }
    if (type != "MultiCryptoRequest" && type != "CryptoReply")
        return;

    const int negotiatorId =
        negotiators.FindUsableIdByName(asymmetric, s.OwnIdentity(), s.ServiceName());
    if (ciphers.HasName(symmetric) && negotiatorId != -1) {
        s.SetCipherId(ciphers.GetIdByName(symmetric));
        CAbstractAsymNegotiator& negotiator = s.CreateNegotiator(negotiatorId, keyProviders);
        if (type == "MultiCryptoRequest")
            negotiator.SetGroup(true);
        else
            negotiator.SetReply(true);
        s.StartNegotiator();
        return;
    }
    m_sender.SendCipherNotAvailable();
    if (type == "MultiCryptoRequest")
        s.TellGroupUnencrypted(kTextCipherUnavailable);
    else
        s.TellUnencrypted(peer, kTextCipherUnavailable, kNoticeUnencrypted);
    s.OnNegotiationEnd();
}

void CParser::HandleBody(const std::string& headerBlock, bool hasVia, CDataBuffer& body,
                         bool binary, bool invitation) {
    CSession& s = m_session;
    const uint64_t keyNumber = s.ReceivedKeyNumber();

    if (keyNumber == 0 && s.Settings().discardUnencrypted &&
        (!binary || s.CurrentKeyNumber() == 0)) {
        body = ForCodePage(Text(kTextMessageBlocked));
        s.SetFlag(CTRL_DO_NOT_FORWARD);
        return;
    }

    if (binary) {
        if (!hasVia || keyNumber == 0)
            return;
        // The body is decrypted with the key it names, not with whatever key is current.
        const CryptoPP::BlockCipher* decryptor = s.GetDecryptor(keyNumber);
        const CryptoPP::BlockCipher* encryptor = s.GetEncryptor(keyNumber);
        if (decryptor != nullptr && encryptor != nullptr) {
            DecryptBufferChained(decryptor, body.Data(), body.Length(), encryptor);
        } else {
            body.Clear();
            s.SetFlag(CTRL_DO_NOT_FORWARD);
        }
        return;
    }

    // A text without "Via", or with "Via" but without a key number, arrived in clear.
    if (!hasVia || keyNumber == 0) {
        if (s.Finished() == 1 &&
            (s.Level() == kLevelEncrypted || s.Level() == kLevelAuthenticated)) {
            const int peerState = s.GetPeerState();
            unsigned textId = kTextRecipientWithoutProgram;
            if (peerState == kLevelEncrypted || peerState == kLevelAuthenticated) {
                textId = kTextArrivedUnencrypted;
                s.SetFlag(CTRL_UNENCRYPTED_WARNING);
            }
            if (!invitation)
                body = ForCodePage(FormatText(textId, body.AsString().c_str()));
        }
        return;
    }

    const CryptoPP::BlockCipher* decryptor = s.GetDecryptor(keyNumber);
    if (decryptor == nullptr) {
        body = ForCodePage(Text(s.NegotiatorId() == -1 ? kTextUnknownCipher : kTextUnknownKey));
        return;
    }
    std::string buffer = Base64Decode(body.View());
    // A text of the peer delivered again, or one of this side's own sent back as the peer's,
    // would decrypt as well as the first time: it is shown once only.
    CReplayRecord* seen = s.ReplayRecordOf(keyNumber);
    const CReplayRecord::Digest digest = CReplayRecord::DigestOf(buffer);
    if (seen == nullptr || seen->Check(digest) != CReplayRecord::Seen::New) {
        body = ForCodePage(Text(kTextMessageNotValid));
        return;
    }
    const bool unicode =
        strcasecmp(GetHeaderValue(headerBlock, "Message-Encoding").c_str(), "Unicode") == 0;
    if (UnpackCipherBlocks(decryptor, buffer, true,
                           unicode ? TextMode::CutAtDoubleZero : TextMode::CutAtZero)) {
        seen->NoteReceived(digest);
        m_lastLevel = s.GetKeySecurityLevel(keyNumber);
        const int peerState = s.GetPeerState();
        if (peerState == kStateUnknown || peerState == kLevelUnencrypted)
            s.SetPeerState(m_lastLevel);
        body = std::move(buffer);
    } else {
        // Whatever failed the check (a missing end, a CRC that does not match) was changed on
        // the way: none of its bytes reach the client, only the notice.
        CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(buffer.data()), buffer.size());
        body = ForCodePage(Text(kTextMessageNotValid));
    }
}

bool CParser::TakeToken(const std::string& headerBlock) {
    CReplayRecord* seen = m_session.ReplayRecordOf(m_session.CurrentKeyNumber());
    if (seen == nullptr)
        return false;
    const CReplayRecord::Digest digest =
        CReplayRecord::DigestOf(Base64Decode(GetHeaderValue(headerBlock, "Auth")));
    if (seen->Check(digest) != CReplayRecord::Seen::New) {
        // This side's own token sent back, or the peer's used twice.
        m_session.PostNotification(kNoticeTakeoverAttempt, Text(kTextMessageNotValid));
        return false;
    }
    seen->NoteReceived(digest);
    return true;
}

void CParser::RunHooks(std::string& body, bool outgoing) {
    const auto& hooks = m_session.Services().messageHooks;
    if (hooks.empty())
        return;
    MessageHookContext context{
        body,
        m_session.ServiceName(),
        StripContactResource(m_session.OwnIdentity()),
        outgoing ? m_session.OwnIdentity() : m_session.CurrentPeer(),
        {},
        m_session.Level(),
        static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
    if (!m_session.ConversationName().empty()) {
        context.participants.push_back(m_session.ConversationName());
    } else {
        for (int i = 0; i < m_session.GetUserCount(); ++i)
            context.participants.push_back(StripContactResource(m_session.User(i).name));
        std::sort(context.participants.begin(), context.participants.end());
        context.sender = StripContactResource(context.sender);
    }
    for (CMessageProcessingHook* hook : hooks) {
        if (hook == nullptr)
            continue;
        if (outgoing)
            hook->ProcessOutgoing(context);
        else
            hook->ProcessIncoming(context);
    }
}

void CParser::ProcessOutgoingText(std::string& headerBlock, std::string& body, bool plugins) {
    if (plugins)
        RunHooks(body, true);
    // The text moves into the buffer and the result back: no copy either way.
    CDataBuffer buffer(std::move(body));
    EncryptOutgoing(headerBlock, buffer, false);
    body = buffer.Release();
}

void CParser::ProcessIncomingText(std::string& headerBlock, std::string& body, bool invitation,
                                  bool plugins) {
    CDataBuffer buffer(std::move(body));
    ProcessIncoming(headerBlock, buffer, false, invitation);
    body = buffer.Release();
    if (plugins)
        RunHooks(body, false);
}

} // namespace krel
