#pragma once

// The worker thread of the key-generation wizard's generation page: one generation at a time,
// with a done flag that the page's timer reads under the lock. The worker writes the result
// before it marks the work done, and the interface's thread reads the result only after that.
// Destroying the generator sets the stop flag and waits until the worker has finished (the
// flag does not interrupt a running generation).

#include "crypto/KeyPairGeneration.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace krel {

class BaseAsymCipherEntry;

class CKeyGenGenerator {
public:
    using GenerateFunction =
        std::function<bool(const BaseAsymCipherEntry& entry, std::string_view entropy,
                           GeneratedKeyPair& out, const std::atomic<bool>* stop)>;
    enum class State { Idle, Running, Succeeded, Failed };

    // generate: how a pair is made (tests hold it back); none: GenerateKeyPairWithEntropy.
    explicit CKeyGenGenerator(GenerateFunction generate = {});
    ~CKeyGenGenerator();
    CKeyGenGenerator(const CKeyGenGenerator&) = delete;
    CKeyGenGenerator& operator=(const CKeyGenGenerator&) = delete;

    // Starts a generation with a copy of the entropy; false while one runs.
    bool Start(const BaseAsymCipherEntry& entry, std::string_view entropy);
    [[nodiscard]] State GetState() const;
    // The pair of a generation that succeeded (empty otherwise); the generator keeps it.
    [[nodiscard]] const GeneratedKeyPair& Result() const { return m_result; }
    // Forgets the result, wiping it.
    void Discard();

private:
    void Run(const BaseAsymCipherEntry* entry, std::string entropy);
    void Join();

    GenerateFunction m_generate;
    mutable std::mutex m_lock;
    State m_state = State::Idle;
    GeneratedKeyPair m_result;
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};

} // namespace krel
