#pragma once

// The program's version as the in-band protocol writes it in its "Via" headers and compares
// it with a peer's.

#include "foundation/ProgramVersion.h"

namespace krel {

// The version text with its build number, the value of every "Via" header.
inline constexpr const char* kViaVersionText = kLongVersionText;
// Peers with another major version get a warning (which quotes kShortVersionText).
inline constexpr int kOwnMajorVersion = kVersionMajor;

} // namespace krel
