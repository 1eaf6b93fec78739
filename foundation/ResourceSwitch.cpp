/*
 * Keeps the current module per thread, starting as the program's. CResourceSwitch saves it, sets
 * its own and restores the saved one on destruction, so nested switches unwind in order.
 */
#include "foundation/ResourceSwitch.h"

namespace krel {
namespace {
thread_local ResourceModule t_current = kProgramModule;
} // namespace

ResourceModule CurrentResourceModule() {
    return t_current;
}

bool IsProgramModuleCurrent() {
    return t_current == kProgramModule;
}

CResourceSwitch::CResourceSwitch(ResourceModule module) : m_previous(t_current) {
    t_current = module;
}

CResourceSwitch::~CResourceSwitch() {
    t_current = m_previous;
}

} // namespace krel
