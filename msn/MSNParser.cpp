#include "msn/MSNParser.h"

#include "foundation/ConfigManager.h"
#include "foundation/HeaderLines.h"
#include "msn/MSNMessage.h"
#include "session/Session.h"

namespace krel {

namespace {

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool IsPassedUnchanged(const std::string& contentType) {
    return contentType == "text/x-msmsgscontrol" || contentType == "text/x-msnmsgr-datacast";
}

bool IsP2P(const std::string& contentType) {
    return contentType.rfind("application/x-msnmsgrp2p", 0) == 0;
}

bool HasAddressHeaders(const std::string& body) {
    return !GetHeaderValue(body, "IP-Address").empty() ||
           !GetHeaderValue(body, "Public-IP").empty() ||
           !GetHeaderValue(body, "Private-IP").empty();
}

} // namespace

bool CMSNParser::IsInvitation(const std::string& contentType) {
    return contentType.rfind("text/x-msmsgsinvite", 0) == 0;
}

bool CMSNParser::IsProcessedContentType(const std::string& contentType) {
    return !contentType.empty() && !IsP2P(contentType) && !IsPassedUnchanged(contentType);
}

void CMSNParser::HandleOutgoing(CMSNMessage& message) {
    CSession& s = m_msnSession;
    s.ClearFlags();
    const std::string contentType = message.GetContentType();
    if (contentType.empty() || IsP2P(contentType))
        return;
    if (Contains(contentType, "text/plain") || Contains(contentType, "text/x-msmsgscontrol"))
        s.FlushUserStateMessages();
    if (IsPassedUnchanged(contentType))
        return;
    std::string header;
    std::string body;
    message.GetMessage(header, body);
    if (IsInvitation(contentType) && GetIntSetting(DontEncryptRequestWithIp) != 0 &&
        HasAddressHeaders(body))
        return;
    ProcessOutgoingText(header, body);
    message.SetMessage(header, body);
}

void CMSNParser::HandleIncoming(CMSNMessage& message) {
    CSession& s = m_msnSession;
    s.ClearFlags();
    const std::string contentType = message.GetContentType();
    if (contentType.empty() || IsP2P(contentType))
        return;
    if (Contains(contentType, "text/plain") || Contains(contentType, "text/x-msmsgscontrol"))
        s.FlushUserStateMessages();
    if (IsPassedUnchanged(contentType))
        return;
    std::string header;
    std::string body;
    message.GetMessage(header, body);
    ProcessIncomingText(header, body, IsInvitation(contentType));
    if ((s.Flags() & CTRL_DO_NOT_FORWARD) == 0)
        message.SetMessage(header, body);
}

} // namespace krel
