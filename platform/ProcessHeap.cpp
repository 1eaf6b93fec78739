#include "platform/ProcessHeap.h"

#include <malloc.h>

namespace krel {

// A thread's heap otherwise grows by the page it needs next, each time with an mprotect that
// takes the process's memory map for writing and interrupts every other processor running one
// of its threads. When many threads allocate at once (the keyring read on one thread per
// processor, many connections) they queue on it: a keyring of a thousand keys cost some six
// hundred of these at start-up. The padding is address space only; pages are still given when
// they are first written. The C library then keeps its default threshold for serving large
// blocks from their own mappings (128 KiB) instead of adjusting it as they come and go.
void GrowHeapsInSteps() {
    (void)mallopt(M_TOP_PAD, 1 << 20);
}

} // namespace krel
