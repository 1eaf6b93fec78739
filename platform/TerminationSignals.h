#pragma once

namespace krel {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts afterwards, so
// that WaitForTerminationSignal receives them. Call first in main, before any thread exists.
void BlockTerminationSignals();
// Waits until SIGINT or SIGTERM arrives and returns its number.
int WaitForTerminationSignal();

} // namespace krel
