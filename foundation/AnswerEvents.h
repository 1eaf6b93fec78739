#pragma once

// The answer channel of a question: four named auto-reset events per question, one per answer,
// named answer word + prefix + the asking thread's id as eight lower-case hexadecimal digits
// ("AcceptPluginEvent00001a2b"). The names live in one registry of the process; the interface
// signals an event by its name, the asking thread waits on the four.

#include "foundation/GuiEvents.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace krel {

// answer + prefix + "%08x" of the id; the id alone follows the answer when the prefix is empty.
std::string AnswerEventName(Answer answer, std::string_view prefix, uint32_t id);

// The four events of one question. They exist (can be signalled by name) while the object lives.
class CAnswerEvents {
public:
    // How long one wait step lasts; between steps the waiter checks its stop condition.
    static constexpr std::chrono::milliseconds kWaitStep{500};

    // Creates the four events; an event of the same name that already exists is shared (as a
    // named event is opened when it exists). Null when a name is taken by another question
    // with a different set (all or none exist afterwards).
    static std::unique_ptr<CAnswerEvents> Create(std::string_view prefix, uint32_t id);
    ~CAnswerEvents();
    CAnswerEvents(const CAnswerEvents&) = delete;
    CAnswerEvents& operator=(const CAnswerEvents&) = delete;

    // Waits in steps of kWaitStep until an event is signalled (and resets it), the limit has
    // passed, or stop() answers true after a step (also checked once before waiting). The
    // result is the answer of the signalled event (the first in the order Accept, Deny, Other,
    // Other2 when several are), else nothing.
    std::optional<Answer> Wait(std::optional<std::chrono::milliseconds> limit,
                               const std::function<bool()>& stop);

    struct Group;

private:
    explicit CAnswerEvents(std::shared_ptr<Group> group) : m_group(std::move(group)) {}
    std::shared_ptr<Group> m_group;
};

// Signals the event answer + prefix + id when it exists and returns true; with probeOnly the
// event is only looked up. False (and no effect) when no such event exists.
bool SignalAnswerEvent(std::string_view prefix, Answer answer, uint32_t id, bool probeOnly = false);
inline bool AnswerAccept(std::string_view prefix, uint32_t id, bool probeOnly = false) {
    return SignalAnswerEvent(prefix, Answer::Accept, id, probeOnly);
}
inline bool AnswerDeny(std::string_view prefix, uint32_t id, bool probeOnly = false) {
    return SignalAnswerEvent(prefix, Answer::Deny, id, probeOnly);
}
inline bool AnswerOther(std::string_view prefix, uint32_t id, bool probeOnly = false) {
    return SignalAnswerEvent(prefix, Answer::Other, id, probeOnly);
}
inline bool AnswerOther2(std::string_view prefix, uint32_t id, bool probeOnly = false) {
    return SignalAnswerEvent(prefix, Answer::Other2, id, probeOnly);
}

// Wakes every waiting question at once so that it checks its stop condition (shut-down).
void WakeAllAnswerWaiters();

} // namespace krel
