#pragma once

#include <cstdint>

namespace krel {

// The kernel's id of the calling thread (unique among the live threads of the system). Names of
// per-thread objects, such as the answer events of a question, are built from it.
uint32_t CurrentThreadId();

} // namespace krel
