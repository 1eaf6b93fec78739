#include "session/ChunkId.h"

#include <random>

namespace krel {

uint64_t NewChunkId() {
    // The kernel's generator, read on every call; there is no user-space state to seed.
    std::random_device device("/dev/urandom");
    uint64_t id = 0;
    while (id == 0)
        id = (static_cast<uint64_t>(device()) << 32) | static_cast<uint64_t>(device());
    return id;
}

} // namespace krel
