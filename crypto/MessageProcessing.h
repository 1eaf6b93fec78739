#pragma once

#include "crypto/PluginKinds.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// Hooks on the plain text of chat messages (plug-in kind MessageProcessing, version 1.21). The
// in-band parser calls every loaded object in load order, on the conversation's worker thread:
// outgoing texts before they are encrypted, incoming texts after they were decrypted. A hook
// may change the text. The order of the virtual operations is part of the plug-in interface
// and never changes.
class CMessageProcessing {
public:
    virtual ~CMessageProcessing() = default;

    // The plug-in's name: the disabled-plug-ins list and the duplicate check compare it.
    virtual std::string GetName() const = 0;
    // Holds the interface's third place; the host never calls it.
    virtual void Reserved() {}
    // The arguments of both hooks:
    //   body          the message text (the hook may change it)
    //   service       the conversation's service, e.g. "MSN"
    //   ownIdentity   the user's own account, without resource part
    //   sender        the own account (outgoing) or the peer who sent it (incoming)
    //   participants  every participant's name without resource part, sorted bytewise; a
    //                 conversation with a fixed name gives that name alone
    //   level         the conversation's security level: 1 unencrypted, 2 encrypted,
    //                 3 authenticated and encrypted
    //   threadId      the calling worker thread's id
    virtual void ProcessOutgoingText(std::string& body, std::string_view service,
                                     std::string_view ownIdentity, std::string_view sender,
                                     const std::vector<std::string>& participants, int level,
                                     uint64_t threadId) = 0;
    virtual void ProcessIncomingText(std::string& body, std::string_view service,
                                     std::string_view ownIdentity, std::string_view sender,
                                     const std::vector<std::string>& participants, int level,
                                     uint64_t threadId) = 0;
    // Called once after loading and once at exit. A start that fails (false) unloads the
    // object.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;

protected:
    CMessageProcessing() = default;
};

} // namespace krel

KREL_PLUGIN_EXPORT float MessageProcessing_GetVersion();
KREL_PLUGIN_EXPORT krel::CMessageProcessing* MessageProcessing_CreateInstancePtr();
