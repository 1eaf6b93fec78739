#pragma once

#include <cstdint>

namespace krel {

// A random non-zero 64-bit id drawn from the operating system's generator. Split-message ids
// must not be guessable: a peer that could predict them could mix its own pieces into another
// sender's message.
[[nodiscard]] uint64_t NewChunkId();

} // namespace krel
