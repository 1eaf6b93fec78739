#pragma once

#include "foundation/DataBuffer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace CryptoPP {
class BlockCipher;
}

namespace krel {

class CSession;
class CControlSender;

// Encrypts the outgoing chat texts of one conversation, decrypts the incoming ones, and
// recognises and acts on the control messages. Header blocks are byte texts; the body of a
// payload is a byte buffer, changed in place (the binary forms carry file-transfer and P2P data,
// the text forms chat texts, whose body moves into the buffer and back without a copy).
//
// Rules of the exchange that both ends follow, so that two copies interoperate:
// - A negotiator made by a control message is started as soon as it is made. The receiver of
//   "CryptoRequest" sends "CryptoReply" first and then starts its negotiator (whose opening
//   message thus follows the reply); the receiver of "CryptoReply" or "MultiCryptoRequest"
//   starts its negotiator at once.
// - After a fall-back, the side that holds the reply flag starts the new negotiator at once;
//   the other side starts it just before handing it the next message of the peer
//   (CSession::FeedNegotiator).
// - An empty "Rcpt" names nobody in particular: the message is for this side.
// - When both sides sent "CryptoRequest" at once, only the side whose own identity sorts
//   lower (byte order) answers; the other ignores the request and takes the answer, so both
//   end on the answering side's choice of negotiator and cipher.
class CParser {
public:
    CParser(CSession& session, CControlSender& sender);
    virtual ~CParser() = default;

    // Encrypts one outgoing payload in place. Without a key, the body goes out unchanged or,
    // when unencrypted messages are discarded, is replaced by the blocking notice. A payload
    // that cannot be encrypted is blocked, never sent in clear under a "KeyNum" header.
    void EncryptOutgoing(std::string& headerBlock, CDataBuffer& body, bool binary);
    // Handles one incoming payload; the session's flags say what to do with it. An encrypted
    // text that fails its check, came before under its key, or is one this side sent itself
    // becomes the "message not valid" notice; none of its bytes reach the client.
    void ProcessIncoming(std::string& headerBlock, CDataBuffer& body, bool binary, bool invitation);

    // The message-processing plug-ins see the plain text (when plugins is set), then the text
    // is encrypted.
    void ProcessOutgoingText(std::string& headerBlock, std::string& body, bool plugins = true);
    // The text is decrypted, then the plug-ins see it (when plugins is set).
    void ProcessIncomingText(std::string& headerBlock, std::string& body, bool invitation,
                             bool plugins = true);

    // Security level of the last incoming message (1 unless it was decrypted).
    int LastLevel() const { return m_lastLevel; }

private:
    // type: the block's "MessageType" value (read once by ProcessIncoming).
    void HandleMessageType(const std::string& headerBlock, std::string_view type);
    // hasVia: the header block carries a "Via" value (read once by ProcessIncoming).
    void HandleBody(const std::string& headerBlock, bool hasVia, CDataBuffer& body, bool binary,
                    bool invitation);
    // A valid "Auth" token of the current key counts once: false (with a notice) when it was
    // received before or is one this side sent.
    bool TakeToken(const std::string& headerBlock);
    // The text packed under the key, with bytes that key has not carried before; empty when it
    // cannot be packed.
    std::string PackNewText(const CryptoPP::BlockCipher* encryptor, uint64_t keyNumber,
                            const std::string& body);
    static constexpr int kMaxPackAttempts = 16;
    std::string ForCodePage(const std::string& text) const;
    void RunHooks(std::string& body, bool outgoing);

    CSession& m_session;
    CControlSender& m_sender;
    int m_lastLevel = 1;
};

} // namespace krel
