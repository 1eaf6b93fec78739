#pragma once

// A text a user writes in an IM client, taken from the fuzz input: never empty, and without a
// zero byte (the IM protocol carries none).

#include <cstddef>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace krel::fuzz {

inline std::string UserText(FuzzedDataProvider& input, size_t maxLength) {
    std::string text = input.ConsumeRandomLengthString(maxLength);
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text.empty() ? std::string("hi") : text;
}

} // namespace krel::fuzz
