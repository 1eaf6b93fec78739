#pragma once

// The program's version: 2.2.2.5 (major, minor, revision, build) of the edition "Lite-MSN".

namespace krel {

inline constexpr int kVersionMajor = 2;
inline constexpr int kVersionMinor = 2;
inline constexpr int kVersionRevision = 2;
inline constexpr int kVersionBuild = 5;

// The edition's name (the update check asks for its page in lower case).
inline constexpr const char* kEditionText = "Lite-MSN";

// The long version text, with the build number: the "Via" header of the in-band protocol and
// the version attribute of key files.
inline constexpr const char* kLongVersionText = "Krel Lite-MSN 2.2.2.5";
// The short version text, without the build number.
inline constexpr const char* kShortVersionText = "Krel Lite-MSN 2.2.5";

} // namespace krel
