#pragma once

namespace krel {

// Whether the machine has a default route (a way to the network beyond its own links), read
// from the kernel's routing table. False when the table cannot be read.
[[nodiscard]] bool HasDefaultRoute();

} // namespace krel
