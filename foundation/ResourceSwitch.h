#pragma once

namespace krel {

// Which library's resources (menus, toolbars, bitmaps, dialogs) lookups use. nullptr stands for
// the program's own resources; a plug-in's module is the address of the resource object it
// hands out (the toolkit's CResourceModule), which the toolkit's lookups ask. The
// current module is kept per thread, so a plug-in dialog shown on the GUI thread never changes
// the texts that worker threads look up.
using ResourceModule = const void*;
inline constexpr ResourceModule kProgramModule = nullptr;

[[nodiscard]] ResourceModule CurrentResourceModule();
// True while the program's own resources are current: only then do language-pack texts apply.
[[nodiscard]] bool IsProgramModuleCurrent();

// Makes a module current for the life of the scope and restores the previous one afterwards.
class CResourceSwitch {
public:
    explicit CResourceSwitch(ResourceModule module);
    ~CResourceSwitch();
    CResourceSwitch(const CResourceSwitch&) = delete;
    CResourceSwitch& operator=(const CResourceSwitch&) = delete;

private:
    ResourceModule m_previous;
};

} // namespace krel
