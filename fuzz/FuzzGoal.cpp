#include "fuzz/FuzzGoal.h"

namespace krel::fuzz {
namespace {

// Filled by the goals' constructors while the program starts: made on first use, so that it
// exists whatever order the targets' files are initialised in.
std::vector<const CFuzzGoal*>& Goals() {
    static std::vector<const CFuzzGoal*> goals;
    return goals;
}

} // namespace

CFuzzGoal::CFuzzGoal(const char* what) : m_what(what) {
    Goals().push_back(this);
}

const std::vector<const CFuzzGoal*>& CFuzzGoal::All() {
    return Goals();
}

} // namespace krel::fuzz
