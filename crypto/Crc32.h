#pragma once

#include <cstddef>
#include <cstdint>

namespace krel {

// CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial EDB88320, register preset to all
// ones and inverted at the end), the checksum of the packed message bodies. Same values as
// Crypto++'s CRC32, several times faster: carry-less multiplication where the processor has
// it, eight tables otherwise. Crc32(data, n) of "123456789" is CBF43926.
[[nodiscard]] uint32_t Crc32(const void* data, size_t length);

} // namespace krel
