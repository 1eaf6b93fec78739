#pragma once

// The plain data blocks of an MSNFTP unit as the fuzz targets look at them: a unit may hold one
// block or a run of them, each a zero byte, a 16-bit little-endian length and the data.

#include "msn/MSNFTPMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krel::fuzz {

// The data of the blocks one after the other; nothing when the bytes are not whole blocks of
// at most CMSNFTPMessage::kMaxBlock bytes each.
inline std::optional<std::string> PlainBlockData(std::string_view wire) {
    std::string data;
    while (!wire.empty()) {
        if (wire.size() < 3 || wire[0] != '\0')
            return std::nullopt;
        const size_t length = static_cast<uint8_t>(wire[1]) |
                              (static_cast<size_t>(static_cast<uint8_t>(wire[2])) << 8);
        if (length > CMSNFTPMessage::kMaxBlock || wire.size() < 3 + length)
            return std::nullopt;
        data.append(wire.substr(3, length));
        wire.remove_prefix(3 + length);
    }
    return data;
}

} // namespace krel::fuzz
