/*
 * Composes the MIME-style text/x-velmar control messages of one conversation and hands them to the
 * adapter's SendRaw. Each message starts with the same head, carries a MessageType header and ends
 * with a Via line whose blank line closes the header block. Requests and replies read the
 * session's negotiator and cipher lists or its chosen pair; drops seal an Auth token under the
 * current encryptor, and the checks verify such tokens with the current decryptor. Attach must
 * come before any other call, because only Send tolerates a null session.
 */
#include "session/ControlSender.h"

#include "crypto/SymmetricCipherList.h"
#include "foundation/Base64.h"
#include "foundation/HeaderLines.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/ProtocolVersion.h"
#include "session/Session.h"

namespace krel {

namespace {
constexpr const char* kHead = "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\n";

std::string ViaLine() {
    // The trailing blank line ends the header block, which is why every builder appends this last.
    return std::string("Via: ") + kViaVersionText + "\r\n\r\n";
}
} // namespace

int CControlSender::Send(const std::string& text) {
    // Only an unfinished negotiation marks a pending request; a null session skips the mark but
    // the text is still sent.
    if (m_session != nullptr && m_session->Finished() != 1)
        m_session->MarkRequestPending();
    return SendRaw(text, 0);
}

std::string CControlSender::KeyProvidersLine(const std::string& rcpt) const {
    const auto& provider = m_session->Services().keyProviders;
    const std::string text = provider ? provider(rcpt) : std::string();
    // No provider, or an empty result, drops the whole header rather than sending an empty value.
    return text.empty() ? std::string() : "KeyProviders: " + text + "\r\n";
}

std::string CControlSender::ChosenNames() const {
    const CSession& s = *m_session;
    // Names the single negotiator and cipher already chosen, each ended by ';', unlike the
    // request's full lists.
    return "AsymmetricCipher: " + s.Services().negotiators->GetNameById(s.NegotiatorId()) +
           ";\r\nSymmetricCipher: " + s.Services().ciphers->GetNameById(s.CipherId()) + ";\r\n";
}

std::string CControlSender::BuildCryptoRequest(const std::string& rcpt, bool group) const {
    const CSession& s = *m_session;
    std::string text = std::string(kHead) + "Rcpt: " + rcpt + "\r\n";
    // A group request repeats the choice already made; a pairwise request offers every usable
    // negotiator, every cipher and the key providers for the peer to choose from.
    if (group) {
        text += "MessageType: MultiCryptoRequest\r\n" + ChosenNames();
    } else {
        text += "MessageType: CryptoRequest\r\nAsymmetricCipher: " +
                s.Services().negotiators->GetUsableNameList(s.OwnIdentity(), s.ServiceName()) +
                "\r\nSymmetricCipher: " + s.Services().ciphers->GetNameList() + "\r\n" +
                KeyProvidersLine(rcpt);
    }
    return text + ViaLine();
}

std::string CControlSender::BuildCryptoReply(const std::string& rcpt) const {
    return std::string(kHead) + "Rcpt: " + rcpt + "\r\nMessageType: CryptoReply\r\n" +
           ChosenNames() + KeyProvidersLine(rcpt) + ViaLine();
}

std::string CControlSender::BuildCipherNotAvailable() const {
    return std::string(kHead) + "MessageType: CipherNotAvailable\r\n" + ViaLine();
}

std::string CControlSender::BuildCryptoDrop(bool accepted) const {
    // The token is built from the current encryptor and one of two labels; the peer tells the
    // outcome apart by trying both labels in CheckCryptoDropAuth.
    const std::string token = MakePasswordRecord(
        m_session->CurrentEncryptor(), accepted ? "CryptoDropAccepted" : "CryptoDropRefused");
    return std::string(kHead) + "MessageType: CryptoDrop\r\nAuth: " + token + "\r\n" + ViaLine();
}

int CControlSender::SendCryptoRequest(const std::string& rcpt, bool group) {
    m_session->MarkOwnRequestSent();
    // The client's messages wait for the answer (for a bounded time).
    m_session->MarkRequestPending();
    // SendRaw's non-zero success becomes 0 and its zero becomes -1; requests and drops pass flag
    // 1, the other messages flag 0.
    return SendRaw(BuildCryptoRequest(rcpt, group), 1) != 0 ? 0 : -1;
}

int CControlSender::SendCryptoReply(const std::string& rcpt) {
    return SendRaw(BuildCryptoReply(rcpt), 0) != 0 ? 0 : -1;
}

int CControlSender::SendCipherNotAvailable() {
    return SendRaw(BuildCipherNotAvailable(), 0) != 0 ? 0 : -1;
}

int CControlSender::SendCryptoDrop(bool accepted) {
    // The digest of the decoded Auth value is recorded before sending; with no record for the
    // current key number the text is sent unrecorded.
    const std::string text = BuildCryptoDrop(accepted);
    // Should the token come back to this side, it is recognised as its own.
    if (CReplayRecord* seen = m_session->ReplayRecordOf(m_session->CurrentKeyNumber()))
        seen->NoteSent(CReplayRecord::DigestOf(Base64Decode(GetHeaderValue(text, "Auth"))));
    return SendRaw(text, 1) != 0 ? 0 : -1;
}

bool CControlSender::CheckSessionEndAuth(const std::string& headerBlock) const {
    const CryptoPP::BlockCipher* decryptor = m_session->CurrentDecryptor();
    // Without a decryptor no key is in place, so the token cannot be proven and the check fails.
    if (decryptor == nullptr)
        return false;
    return CheckPasswordRecord(decryptor, GetHeaderValue(headerBlock, "Auth"), "SessionEnd");
}

bool CControlSender::CheckCryptoDropAuth(const std::string& headerBlock, bool& accepted) const {
    accepted = false;
    const CryptoPP::BlockCipher* decryptor = m_session->CurrentDecryptor();
    if (decryptor == nullptr)
        return false;
    const std::string token = GetHeaderValue(headerBlock, "Auth");
    // The accepted label is tried first; a token matching neither label returns false with
    // accepted left false.
    if (CheckPasswordRecord(decryptor, token, "CryptoDropAccepted")) {
        accepted = true;
        return true;
    }
    return CheckPasswordRecord(decryptor, token, "CryptoDropRefused");
}

} // namespace krel
