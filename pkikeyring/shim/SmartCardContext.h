#pragma once

// The smart-card service (pcsclite) as the smart-card watcher needs it: readers and the
// changes of their states. The only code of the plug-in that includes the PC/SC headers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krel::pki {

// Reader state bits (the service's own numbering).
enum SmartCardState : uint32_t {
    kCardStateUnaware = 0,
    kCardStateChanged = 0x0002,
    kCardStateUnknown = 0x0004,
    kCardStateUnavailable = 0x0008,
    kCardStateEmpty = 0x0010,
    kCardStatePresent = 0x0020,
    kCardStateInUse = 0x0100,
};

struct SmartCardReaderState {
    std::string reader;
    uint32_t current = kCardStateUnaware;
    uint32_t event = 0;
    std::string atr; // of the card in the reader, lower-case hexadecimal; empty without one
};

class CSmartCardContext {
public:
    // A context with the service; null when the service cannot be reached.
    static std::unique_ptr<CSmartCardContext> Establish();
    ~CSmartCardContext();
    CSmartCardContext(const CSmartCardContext&) = delete;
    CSmartCardContext& operator=(const CSmartCardContext&) = delete;

    enum class Result { Ok, NoReaders, Cancelled, Timeout, ServiceGone, Failed };

    // The names of the readers (at most 64, each at most 256 bytes).
    Result ListReaders(std::vector<std::string>& readers);
    // Waits (timeoutMs < 0: without limit) until a reader's state differs from its current
    // state or the set of readers changed (then a state named by PnPReader() changes); fills
    // each event state.
    Result WaitForChange(std::vector<SmartCardReaderState>& states, long timeoutMs);
    // Ends a wait in progress. Any thread.
    void Cancel();
    // False once the service that made the context has gone.
    bool IsValid();

    // The pseudo reader whose state changes when readers come or go.
    static const char* PnPReader();

private:
    CSmartCardContext() = default;
    intptr_t m_context = 0;
};

} // namespace krel::pki
