/*
 * Adapts pcsclite to the smart-card watcher: Establish opens a system-scope context kept as an
 * integer, ListReaders splits the service's list of reader names, and WaitForChange copies the
 * known states in, blocks in SCardGetStatusChange and copies the event states and each card's
 * answer-to-reset back as hexadecimal text. Cancel and IsValid act on the same context from other
 * threads, and the destructor releases it. Map folds the service's return codes into the few
 * results the watcher tells apart.
 */
#include "pkikeyring/shim/SmartCardContext.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <algorithm>
#include <cstring>

namespace krel::pki {

namespace {

constexpr std::size_t kMaxReaders = 64;
constexpr std::size_t kMaxReaderName = 256;

CSmartCardContext::Result Map(LONG rc) {
    switch (rc) {
    case SCARD_S_SUCCESS:
        return CSmartCardContext::Result::Ok;
    case SCARD_E_NO_READERS_AVAILABLE:
        return CSmartCardContext::Result::NoReaders;
    case SCARD_E_CANCELLED:
        return CSmartCardContext::Result::Cancelled;
    case SCARD_E_TIMEOUT:
        return CSmartCardContext::Result::Timeout;
    case SCARD_E_NO_SERVICE:
    case SCARD_E_SERVICE_STOPPED:
    // An invalid handle and a communication error count as the service gone, so the watcher drops
    // its context and connects again instead of retrying on a dead one.
    case SCARD_E_INVALID_HANDLE:
    case SCARD_F_COMM_ERROR:
        return CSmartCardContext::Result::ServiceGone;
    default:
        return CSmartCardContext::Result::Failed;
    }
}

} // namespace

std::unique_ptr<CSmartCardContext> CSmartCardContext::Establish() {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return nullptr;
    std::unique_ptr<CSmartCardContext> out(new CSmartCardContext);
    out->m_context = static_cast<intptr_t>(context);
    return out;
}

CSmartCardContext::~CSmartCardContext() {
    if (m_context != 0)
        SCardReleaseContext(static_cast<SCARDCONTEXT>(m_context));
}

CSmartCardContext::Result CSmartCardContext::ListReaders(std::vector<std::string>& readers) {
    readers.clear();
    DWORD size = 0;
    // The first call, without a buffer, only asks for the size; the second fills a buffer of that
    // size.
    LONG rc = SCardListReaders(static_cast<SCARDCONTEXT>(m_context), nullptr, nullptr, &size);
    if (rc != SCARD_S_SUCCESS)
        return Map(rc);
    // Caps the list: 64 names of 256 bytes, each with its ending zero, is 16448 bytes at most.
    if (size == 0 || size > kMaxReaders * (kMaxReaderName + 1))
        return Result::Failed;
    std::string buffer(size, '\0');
    rc = SCardListReaders(static_cast<SCARDCONTEXT>(m_context), nullptr, buffer.data(), &size);
    if (rc != SCARD_S_SUCCESS)
        return Map(rc);
    // The second call may report fewer bytes than the first; the buffer is only ever shortened
    // here.
    buffer.resize(std::min<std::size_t>(size, buffer.size()));
    // A list of texts each ended by a zero, the list ended by an empty text.
    for (std::size_t at = 0; at < buffer.size() && readers.size() < kMaxReaders;) {
        const std::size_t end = buffer.find('\0', at);
        const std::size_t stop = end == std::string::npos ? buffer.size() : end;
        if (stop == at)
            break;
        // A name longer than 256 bytes is skipped, not cut, and the names after it are still read.
        if (stop - at <= kMaxReaderName)
            readers.push_back(buffer.substr(at, stop - at));
        at = stop + 1;
    }
    return readers.empty() ? Result::NoReaders : Result::Ok;
}

CSmartCardContext::Result
CSmartCardContext::WaitForChange(std::vector<SmartCardReaderState>& states, long timeoutMs) {
    // Room for 64 readers plus the pseudo reader's record that the watcher appends last.
    if (states.empty() || states.size() > kMaxReaders + 1)
        return Result::Failed;
    std::vector<SCARD_READERSTATE> records(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        records[i].szReader = states[i].reader.c_str();
        records[i].dwCurrentState = states[i].current;
    }
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    const LONG rc = SCardGetStatusChange(static_cast<SCARDCONTEXT>(m_context), timeout,
                                         records.data(), static_cast<DWORD>(records.size()));
    if (rc != SCARD_S_SUCCESS)
        return Map(rc);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i].event = static_cast<uint32_t>(records[i].dwEventState);
        // The text is filled only when the present bit is set, so an empty reader gives an empty
        // text. Example: the bytes 0x3B, 0x8F give "3b8f".
        states[i].atr.clear();
        const std::size_t length =
            std::min<std::size_t>(records[i].cbAtr, sizeof records[i].rgbAtr);
        if ((states[i].event & SCARD_STATE_PRESENT) != 0)
            for (std::size_t k = 0; k < length; ++k) {
                states[i].atr += kDigits[records[i].rgbAtr[k] >> 4];
                states[i].atr += kDigits[records[i].rgbAtr[k] & 0xF];
            }
    }
    return Result::Ok;
}

void CSmartCardContext::Cancel() {
    SCardCancel(static_cast<SCARDCONTEXT>(m_context));
}

bool CSmartCardContext::IsValid() {
    return SCardIsValidContext(static_cast<SCARDCONTEXT>(m_context)) == SCARD_S_SUCCESS;
}

const char* CSmartCardContext::PnPReader() {
    return "\\\\?PnP?\\Notification";
}

} // namespace krel::pki
