#pragma once

// The desktop interface's own resources, registered with the toolkit under the program's
// module: the context menus of the key list (547) and of the connections window (548), the
// toolbars whose images those menus show (549, 550), and the bitmaps drawn in code: the
// password prompt's picture (528), the key list's row images (532), the connections window's
// images (535, 536) and its background logo (538).

namespace krel {

// Registers them once; later calls do nothing. Called by every screen that uses them.
void RegisterGuiResources();

} // namespace krel
