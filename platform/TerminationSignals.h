#pragma once

namespace krel {

class CWakeEvent;

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts afterwards, so
// that WaitForTerminationSignal receives them. Call first in main, before any thread exists.
void BlockTerminationSignals();
// Waits until SIGINT or SIGTERM arrives and returns its number.
int WaitForTerminationSignal();
// The same, but the wait also ends (with 0) when the wake event is signalled, so that a program
// ending for another reason can release the thread that waits for a signal.
int WaitForTerminationSignal(const CWakeEvent& wake);

} // namespace krel
