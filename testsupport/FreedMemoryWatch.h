#pragma once
// Replaces the program's allocation functions so that a test can look at every block freed
// while it watches: secrets must not stay behind in freed memory. Include this header in
// exactly one source file of a test program.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string_view>

namespace testsupport {

// Copies every block freed between Start and Stop (the copying never allocates).
class FreedMemoryWatch {
public:
    explicit FreedMemoryWatch(size_t capacity) : m_capacity(capacity) {
        m_buffer = static_cast<char*>(std::malloc(capacity));
    }
    ~FreedMemoryWatch() {
        Stop();
        std::free(m_buffer);
    }
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    bool Ready() const { return m_buffer != nullptr; }
    void Start() {
        m_size = 0;
        Active().store(this);
    }
    void Stop() {
        FreedMemoryWatch* self = this;
        Active().compare_exchange_strong(self, nullptr);
    }
    // True when the freed blocks seen so far hold the bytes.
    bool Saw(std::string_view bytes) const {
        return std::string_view(m_buffer, m_size).find(bytes) != std::string_view::npos;
    }

    static void Record(void* p) noexcept {
        FreedMemoryWatch* watch = Active().load();
        if (p == nullptr || watch == nullptr)
            return;
        const size_t size = std::min(malloc_usable_size(p), watch->m_capacity - watch->m_size);
        std::memcpy(watch->m_buffer + watch->m_size, p, size);
        watch->m_size += size;
    }

private:
    static std::atomic<FreedMemoryWatch*>& Active() {
        static std::atomic<FreedMemoryWatch*> active{nullptr};
        return active;
    }

    char* m_buffer = nullptr;
    size_t m_capacity;
    size_t m_size = 0;
};

inline void* WatchedAllocate(size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

inline void WatchedRelease(void* p) noexcept {
    FreedMemoryWatch::Record(p);
    std::free(p);
}

} // namespace testsupport

void* operator new(size_t size) {
    return testsupport::WatchedAllocate(size);
}
void* operator new[](size_t size) {
    return testsupport::WatchedAllocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    testsupport::WatchedRelease(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    testsupport::WatchedRelease(p);
}
void operator delete(void* p) noexcept {
    testsupport::WatchedRelease(p);
}
void operator delete[](void* p) noexcept {
    testsupport::WatchedRelease(p);
}
void operator delete(void* p, size_t) noexcept {
    testsupport::WatchedRelease(p);
}
void operator delete[](void* p, size_t) noexcept {
    testsupport::WatchedRelease(p);
}
