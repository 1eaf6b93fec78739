#pragma once

#include <cstddef>
#include <string>

namespace krel {

// Overwrites a secret (password, key) in place so that it does not linger in freed memory, then
// empties the text.
void SecureWipeText(std::string& text);
// Overwrites a secret in memory the caller does not own as a text (a program argument).
void SecureWipeMemory(void* data, std::size_t size);

} // namespace krel
