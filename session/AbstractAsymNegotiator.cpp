/*
 * Base of the key negotiators. Start and ProcessMessage hand the work to the subclass hooks: the
 * opening, then the message handler chosen by result and group flag, then OnStateMessage for every
 * message. After that, UpdateResult and ApplyTimeout settle the result that is returned. A key
 * buffer exists only when a cipher was agreed. MakeCiphers turns it into cipher objects through
 * one shared factory, and the buffer is zeroed on destruction. Outgoing bodies get a MIME envelope
 * and go to the send callback and the request listener, and events go to the event callback and
 * the GUI listener.
 */
#include "session/AbstractAsymNegotiator.h"

#include "crypto/SymmetricCipherList.h"
#include "session/ProtocolVersion.h"

#include <algorithm>

namespace krel {

namespace {
// Every session cipher takes a 128-bit key.
constexpr size_t kSessionKeyBytes = 16;
} // namespace

// m_clock is declared before m_lastStep, so it already holds its default SystemSeconds when the
// start is stamped here.
CAbstractAsymNegotiator::CAbstractAsymNegotiator(std::string name, int level,
                                                 const NegotiatorParams& params)
    : m_name(std::move(name)), m_level(level), m_cipherId(params.cipherId), m_lastStep(m_clock()),
      m_ownIdentity(params.ownIdentity), m_serviceName(params.serviceName),
      m_keyProviders(params.keyProviders) {
    // Without an agreed cipher (-1) the buffer stays empty, and MakeCiphers then returns false.
    if (m_cipherId != -1)
        m_key.assign(kSessionKeyBytes, 0);
}

CAbstractAsymNegotiator::~CAbstractAsymNegotiator() {
    std::fill(m_key.begin(), m_key.end(), uint8_t{0});
    // Keep the wipe from being dropped as a dead store.
    asm volatile("" : : "r"(m_key.data()) : "memory");
}

// A function-local static, built once on first use and shared by every negotiator; C++ makes that
// first initialisation thread-safe.
const SymmetricCipherList& CAbstractAsymNegotiator::CipherFactory() {
    static const SymmetricCipherList list;
    return list;
}

// Makes only the objects that are missing, so it can be called again after the session took them
// with TakeEncryptor or TakeDecryptor; both are keyed from the current bytes of m_key.
bool CAbstractAsymNegotiator::MakeCiphers() {
    if (m_key.empty())
        return false;
    if (!m_encryptor)
        m_encryptor = CipherFactory().CreateCipher(m_cipherId, true, m_key.data(), m_key.size());
    if (!m_decryptor)
        m_decryptor = CipherFactory().CreateCipher(m_cipherId, false, m_key.data(), m_key.size());
    return m_encryptor && m_decryptor;
}

std::string CAbstractAsymNegotiator::GetName(const std::string*) const {
    return m_name;
}

std::string CAbstractAsymNegotiator::GetPeerKeyDescription(const std::string&) const {
    return {};
}

void CAbstractAsymNegotiator::OnPeerLeft(const std::string&) {}

void CAbstractAsymNegotiator::UpdateResult() {}

// The in-between states (3 to 5) leave m_result untouched; a negotiator in kStateKeyComputed keeps
// whatever the last settled state gave, e.g. Pending.
void CAbstractAsymNegotiator::ResultFromKeyAgreementState() {
    if (m_state == kStateNew)
        m_result = NegotiationResult::Pending;
    else if (m_state == kStateConfirmed)
        m_result = NegotiationResult::Established;
    else if (m_state == kStateFailed)
        m_result = NegotiationResult::Failed;
}

// The restamp keeps the time-out from comparing a reading of the new clock with one taken from the
// old clock.
void CAbstractAsymNegotiator::SetClock(SecondsClock clock) {
    m_clock = std::move(clock);
    m_lastStep = m_clock();
}

void CAbstractAsymNegotiator::ApplyTimeout() {
    // Strictly greater: with a step at 100, a reading of 145 is still pending and 146 fails. Only
    // a pending result can time out; Established is never undone here, and Touch moves the step
    // forward.
    if (m_result == NegotiationResult::Pending && m_clock() - m_lastStep > kTimeoutSeconds) {
        m_result = NegotiationResult::Failed;
        m_errorCode = kNegotiationTimedOut;
    }
}

NegotiationResult CAbstractAsymNegotiator::Start() {
    m_started = true;
    if (m_group)
        SendOpeningGroup();
    else
        SendOpening();
    StartEstablished();
    UpdateResult();
    ApplyTimeout();
    return m_result;
}

NegotiationResult CAbstractAsymNegotiator::ProcessMessage(const std::string& headerBlock) {
    // The established check comes first, so once a key is agreed, group and pair handlers no
    // longer see messages; OnStateMessage follows whichever handler ran.
    if (m_result == NegotiationResult::Established)
        OnEstablishedMessage(headerBlock);
    else if (m_group)
        OnGroupMessage(headerBlock);
    else
        OnPairMessage(headerBlock);
    OnStateMessage(headerBlock);
    UpdateResult();
    ApplyTimeout();
    return m_result;
}

NegotiationResult CAbstractAsymNegotiator::GetResult() {
    UpdateResult();
    ApplyTimeout();
    return m_result;
}

int CAbstractAsymNegotiator::SendNegotiationMessage(const std::string& body) {
    if (body.empty())
        return 0;
    // Header lines, then the body, then a Via line and an empty line that ends the block; every
    // line ends with CRLF.
    const std::string text = "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\n" + body +
                             "\r\nVia: " + kViaVersionText + "\r\n\r\n";
    int sent = 0;
    // Both outlets may be set. The callback alone counts as one sent; when a listener is set, its
    // answer replaces that; with neither, the result is 0.
    if (m_sendCallback) {
        m_sendCallback(text);
        sent = 1;
    }
    if (m_requestListener != nullptr)
        sent = m_requestListener->Send(text);
    return sent;
}

void CAbstractAsymNegotiator::NotifyNegotiationEvent(int code, uint64_t value,
                                                     const std::string& text) {
    if (m_eventCallback)
        m_eventCallback(code, value, text);
    if (m_guiListener != nullptr)
        m_guiListener->OnGUIUpdate(NegotiationEvent{code, value, text, this});
}

// The no-word overloads in the header pass m_name as the word.
std::string CAbstractAsymNegotiator::MakeAuthToken(const std::string& word) const {
    return MakePasswordRecord(m_encryptor.get(), word);
}

bool CAbstractAsymNegotiator::CheckAuthToken(const std::string& token,
                                             const std::string& word) const {
    return CheckPasswordRecord(m_decryptor.get(), token, word);
}

} // namespace krel
