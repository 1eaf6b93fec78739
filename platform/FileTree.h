#pragma once

#include <string>

namespace krel {

// Deletes a directory with everything in it and returns true when the directory itself was
// removed. Symbolic links are removed as links and never followed, also when one replaces a
// directory while the deletion runs: every step works relative to an open directory and
// refuses to open anything that is not a real directory. A path that is itself a symbolic
// link is refused.
bool DeleteTreeNoFollow(const std::string& path);

} // namespace krel
