/*
 * Sends MSN chat messages through the in-band protocol in both directions, chosen by Content-Type,
 * and colours incoming texts for the client. Each handler starts with BeginMessage, which clears
 * the session's flags and turns P2P and pass-through types away early; P2P bodies go to the
 * transfer hooks. Outgoing texts reach the invitation hook in clear before they are processed.
 * Incoming texts are processed first, and the own-message hook, invitation hook and formatting
 * follow only while the session's verdict is still Forward. Both handlers return the verdict the
 * session holds after processing.
 */
#include "msn/MSNParser.h"

#include "foundation/ConfigManager.h"
#include "foundation/HeaderLines.h"
#include "foundation/MimeParameters.h"
#include "foundation/Utilities.h"
#include "msn/MSNMessage.h"
#include "session/Session.h"

#include <cstdio>

namespace krel {

namespace {

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool IsPassedUnchanged(const std::string& contentType) {
    return contentType == "text/x-msmsgscontrol" || contentType == "text/x-msnmsgr-datacast";
}

// rfind at position 0 is a prefix test, so a type with parameters appended still matches.
bool IsP2P(const std::string& contentType) {
    return contentType.rfind("application/x-msnmsgrp2p", 0) == 0;
}

bool HasAddressHeaders(const std::string& body) {
    return !GetHeaderValue(body, "IP-Address").empty() ||
           !GetHeaderValue(body, "Public-IP").empty() ||
           !GetHeaderValue(body, "Private-IP").empty();
}

} // namespace

// Leaves the message unchanged when colouring is off, when the state has no colour (negative), or
// when the message is neither text/plain nor already carrying X-MMS-IM-Format. "%.6x" pads to six
// hex digits, so a varied colour 0xFF becomes CO=0000ff. A configured font replaces the format's
// value with FN=<encoded font> and adds an empty EF parameter.
void CMSNParser::ApplyMessageFormat(CMSNMessage& message, int securityState, int colorVariant) {
    if (GetIntSetting(MessageColor) == 0)
        return;
    const int32_t colour = GetMessageColor(securityState);
    if (colour < 0)
        return;
    std::string header;
    std::string body;
    message.GetMessage(header, body);
    const bool present = FindHeaderValue(header, "X-MMS-IM-Format") >= 0;
    if (!present && GetHeaderValue(header, "Content-Type").rfind("text/plain", 0) != 0)
        return;
    CMimeParameters format(GetHeaderValue(header, "X-MMS-IM-Format"));
    char text[16];
    std::snprintf(text, sizeof text, "%.6x",
                  VaryMessageColor(static_cast<uint32_t>(colour), colorVariant));
    format.SetParameter("CO", text);
    const std::string font = GetStringSetting(MSNMessageFont);
    if (!font.empty()) {
        format.SetValue("FN=" + PercentEncode(font));
        format.SetParameter("EF", "");
    }
    std::string value = format.GetText();
    // When the joined text starts with the ';' separator, that separator is removed so the header
    // value begins with its first part.
    if (!value.empty() && value[0] == ';')
        value.erase(0, 1);
    if (present)
        SetHeaderValue(header, "X-MMS-IM-Format", value);
    else
        AddHeaderLine(header, "X-MMS-IM-Format: " + value);
    message.SetMessage(header, body);
}

bool CMSNParser::IsInvitation(const std::string& contentType) {
    return contentType.rfind("text/x-msmsgsinvite", 0) == 0;
}

bool CMSNParser::IsProcessedContentType(const std::string& contentType) {
    return !contentType.empty() && !IsP2P(contentType) && !IsPassedUnchanged(contentType);
}

// Control messages flush the held notices just as texts do, but they still return false because
// they pass unchanged.
bool CMSNParser::BeginMessage(const std::string& contentType) {
    m_msnSession.ClearFlags();
    if (contentType.empty() || IsP2P(contentType))
        return false;
    if (Contains(contentType, "text/plain") || Contains(contentType, "text/x-msmsgscontrol"))
        m_msnSession.FlushUserStateMessages();
    return !IsPassedUnchanged(contentType);
}

RelayVerdict CMSNParser::HandleOutgoing(CMSNMessage& message) {
    const std::string contentType = message.GetContentType();
    if (!BeginMessage(contentType)) {
        if (m_transfers != nullptr && IsP2P(contentType))
            m_transfers->P2P(message, true);
        return m_msnSession.Verdict();
    }
    if (m_transfers != nullptr && IsInvitation(contentType))
        m_transfers->Invitation(message, true);
    std::string header;
    std::string body;
    message.GetMessage(header, body);
    // With DontEncryptRequestWithIp set, an invitation that carries IP-Address, Public-IP or
    // Private-IP is forwarded unprocessed. The invitation hook has already seen it.
    if (IsInvitation(contentType) && GetIntSetting(DontEncryptRequestWithIp) != 0 &&
        HasAddressHeaders(body))
        return m_msnSession.Verdict();
    ProcessOutgoingText(header, body);
    message.SetMessage(header, body);
    return m_msnSession.Verdict();
}

RelayVerdict CMSNParser::HandleIncoming(CMSNMessage& message) {
    const std::string contentType = message.GetContentType();
    CSession& s = m_msnSession;
    if (!BeginMessage(contentType)) {
        if (m_transfers != nullptr && IsP2P(contentType))
            m_transfers->P2P(message, false);
        return s.Verdict();
    }
    std::string header;
    std::string body;
    message.GetMessage(header, body);
    ProcessIncomingText(header, body, IsInvitation(contentType));
    // Own messages reach the transfers only when processing did not mark them CTRL_NOT_FOR_ME.
    if (m_transfers != nullptr && contentType.rfind("text/x-velmar", 0) == 0 &&
        (s.Flags() & CTRL_NOT_FOR_ME) == 0)
        m_transfers->OwnMessage(header, body);
    // A message the session does not forward keeps its original text. Only a forwarded one
    // receives the processed header and body.
    if (s.Verdict() != RelayVerdict::Forward)
        return s.Verdict();
    message.SetMessage(header, body);
    if (m_transfers != nullptr && IsInvitation(contentType))
        m_transfers->Invitation(message, false);
    // Formatting runs last, after the invitation hook, and colours the text by LastLevel() and the
    // peer's colour index.
    ApplyMessageFormat(message, LastLevel(), s.GetPeerColorIndex());
    return RelayVerdict::Forward;
}

} // namespace krel
