#include "session/ChunkId.h"

#include "crypto/CryptoHelpers.h"

namespace krel {

uint64_t NewChunkId() {
    // Drawn from the operating system's generator on every call.
    return RandomNonZero64();
}

} // namespace krel
