#pragma once

namespace krel {

// Lets the C library's heaps grow a mebibyte at a time instead of a page at a time. Called once
// at the program's start, before any thread exists.
void GrowHeapsInSteps();

} // namespace krel
