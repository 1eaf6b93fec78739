#pragma once

// The program's version as the in-band protocol writes it in its "Via" headers and compares
// it with a peer's.

namespace krel {

// The version text with its build number, the value of every "Via" header.
inline constexpr const char* kViaVersionText = "Krel Lite-MSN 2.2.2.5";
// The version text without build number, shown in the version-mismatch warning.
inline constexpr const char* kShortVersionText = "Krel Lite-MSN 2.2.5";
// Peers with another major version get a warning.
inline constexpr int kOwnMajorVersion = 2;

} // namespace krel
