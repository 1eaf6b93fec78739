#pragma once

// What a fuzz target exists to reach, counted while it runs. A target declares each of its goals
// once, at namespace scope, and marks it reached where an input got there (a unit decrypted, an
// answer delivered). Run over the target's own corpus (fuzz/ReachDriver.cpp), a goal that no
// input reaches fails the run: a target that has gone blind to what it names is told, instead
// of fuzzing the paths around it for ever.

#include <cstdint>
#include <vector>

namespace krel::fuzz {

class CFuzzGoal {
public:
    // what: the goal as the report names it ("a sealed MSNFTP unit opened").
    explicit CFuzzGoal(const char* what);
    CFuzzGoal(const CFuzzGoal&) = delete;
    CFuzzGoal& operator=(const CFuzzGoal&) = delete;

    void Reached() { ++m_count; }
    const char* What() const { return m_what; }
    uint64_t Count() const { return m_count; }

    // Every goal of the program, in the order they were declared.
    static const std::vector<const CFuzzGoal*>& All();

private:
    const char* m_what;
    uint64_t m_count = 0;
};

} // namespace krel::fuzz
