#pragma once

#include <thread>

namespace krel {

// Lets a thread that was just made run on the other processors that the process may use, away
// from the one the caller runs on, when there is another: the system otherwise leaves a new
// thread waiting on its maker's processor until the maker gives it up, which comes only after the
// work the thread was made to do beside it. With one processor, or when the system refuses,
// nothing changes. For a thread with a task of its own that ends: it keeps the placement.
void RunOnOtherProcessors(std::thread& thread);

} // namespace krel
