/*
 * Runs one key-pair generation at a time on a worker thread. Start marks the state Running under
 * the lock and launches Run. Run calls the generate function, wipes its entropy copy, and under
 * the same lock stores the pair and sets Succeeded or Failed. Discard does nothing while a run is
 * going.
 */
#include "gui/keygen/KeyGenGenerator.h"

#include "platform/SecureWipe.h"

#include <utility>

namespace krel {

CKeyGenGenerator::CKeyGenGenerator(GenerateFunction generate)
    : m_generate(generate ? std::move(generate) : GenerateFunction(GenerateKeyPairWithEntropy)) {}

CKeyGenGenerator::~CKeyGenGenerator() {
    m_stop.store(true);
    Join();
}

void CKeyGenGenerator::Join() {
    if (m_worker.joinable())
        m_worker.join();
}

bool CKeyGenGenerator::Start(const BaseAsymCipherEntry& entry, std::string_view entropy) {
    {
        std::lock_guard lock(m_lock);
        if (m_state == State::Running)
            return false;
        m_state = State::Running;
    }
    // Reaps the thread of an earlier, finished run; assigning to a still joinable std::thread
    // would terminate the program.
    Join();
    m_result.Wipe();
    m_worker = std::thread(&CKeyGenGenerator::Run, this, &entry, std::string(entropy));
    return true;
}

void CKeyGenGenerator::Run(const BaseAsymCipherEntry* entry, std::string entropy) {
    GeneratedKeyPair made;
    bool ok = false;
    try {
        // Success needs both a true return and a complete pair; any exception becomes a failure
        // instead of leaving the thread.
        ok = m_generate(*entry, entropy, made, &m_stop) && made.Complete();
    } catch (...) {
        ok = false;
    }
    SecureWipeText(entropy);
    std::lock_guard lock(m_lock);
    if (ok)
        m_result = std::move(made);
    m_state = ok ? State::Succeeded : State::Failed;
}

CKeyGenGenerator::State CKeyGenGenerator::GetState() const {
    std::lock_guard lock(m_lock);
    return m_state;
}

void CKeyGenGenerator::Discard() {
    std::lock_guard lock(m_lock);
    if (m_state == State::Running)
        return;
    m_result.Wipe();
    m_state = State::Idle;
}

} // namespace krel
