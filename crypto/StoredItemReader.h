#pragma once

// Reading a registry key's stored items (the keyring's keys) on several threads while the
// database is still being read, handed back in their stored order.

#include "platform/Registry.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace krel {

// A stored value as the reader hands it on: its name, and its text up to the first NUL.
struct StoredValue {
    std::string_view name;
    std::string_view text;
};

// From this many stored items on, they are read on several threads, in batches of this many.
inline constexpr size_t kItemsReadTogether = 64;
inline constexpr size_t kItemsPerBatch = 64;
inline constexpr size_t kBytesPerItem = 1024; // a key's name and item take about as much
// The threads in all, the caller's among them. The caller's thread reads the database while the
// others read items: more of them slow its reading more than they add.
inline constexpr unsigned kMaxReadingThreads = 4;

// Reads stored values into items while the database is still being read. The caller's thread
// adds the values as they come (Add); `read` turns one value into an item on any thread; the
// caller's thread then takes the items in the order of their values (TakeAll). From
// kItemsReadTogether values on, helper threads (one per processor, at most kMaxReadingThreads
// threads in all) read batches of values while the caller's thread goes on reading the
// database; the caller's thread reads any batch that no helper has started when it comes to
// take it. A batch keeps its values' bytes in one buffer; once its items are read, a batch none
// of whose items needs its value any more (Item::NeedsValue) hands the buffer back for the
// values still to come, and takes an empty value for each item.
template <class Item, class Read>
class CStoredItemReader {
public:
    explicit CStoredItemReader(const Read& read) : m_read(read) {}
    CStoredItemReader(const CStoredItemReader&) = delete;
    CStoredItemReader& operator=(const CStoredItemReader&) = delete;
    ~CStoredItemReader() {
        Close();
        m_helpers.clear(); // joins them
    }

    void Add(const RegistryValueView& value) {
        const std::string_view text = value.data.substr(0, value.data.find('\0'));
        if (m_filling.spans.empty()) {
            m_filling.spans.reserve(kItemsPerBatch);
            {
                // A buffer that a read batch gave back is already in memory.
                std::lock_guard lock(m_lock);
                if (!m_spareBuffers.empty()) {
                    m_filling.bytes = std::move(m_spareBuffers.back());
                    m_spareBuffers.pop_back();
                    m_filling.bytes.clear();
                }
            }
            m_filling.bytes.reserve(kItemsPerBatch * kBytesPerItem);
        }
        m_filling.spans.push_back({m_filling.bytes.size(), value.name.size(), text.size()});
        m_filling.bytes.append(value.name).append(text);
        if (m_filling.spans.size() < kItemsPerBatch)
            return;
        Publish();
        if (m_helpersStarted || m_published < kItemsReadTogether)
            return;
        m_helpersStarted = true;
        // A thread that cannot be started leaves its batches to the others (the caller's thread
        // reads whatever is left when it takes it).
        const unsigned threads = std::min(kMaxReadingThreads, std::thread::hardware_concurrency());
        try {
            for (unsigned i = 1; i < threads; ++i)
                m_helpers.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
        }
    }

    size_t Count() const { return m_published + m_filling.spans.size(); }

    // take(value, item) for every value added, in order, once the last one was added.
    template <class Take>
    void TakeAll(const Take& take) {
        Publish();
        Close();
        for (size_t b = 0;; ++b) {
            Batch* batch = nullptr;
            bool mine = false;
            {
                std::unique_lock lock(m_lock);
                if (b == m_batches.size())
                    break;
                batch = &m_batches[b];
                if (b == m_nextUnstarted) {
                    ++m_nextUnstarted;
                    mine = true;
                } else {
                    m_done.wait(lock, [&] { return batch->done; });
                }
            }
            if (mine)
                ReadBatch(*batch);
            for (size_t i = 0; i < batch->values.size(); ++i)
                take(batch->values[i], std::move(batch->items[i]));
            *batch = {}; // what was read is not needed any more
        }
    }

private:
    // Where a value's name and text lie in a batch's bytes.
    struct Span {
        size_t at;
        size_t nameSize;
        size_t textSize;
    };
    struct Filling {
        std::string bytes;
        std::vector<Span> spans;
    };
    struct Batch {
        std::string bytes;
        std::vector<StoredValue> values; // into bytes
        std::vector<Item> items;
        bool done = false;
    };

    void Publish() {
        if (m_filling.spans.empty())
            return;
        m_published += m_filling.spans.size();
        Batch batch;
        batch.bytes = std::move(m_filling.bytes);
        batch.values.reserve(m_filling.spans.size());
        const std::string_view bytes = batch.bytes;
        for (const Span& span : m_filling.spans)
            batch.values.push_back({bytes.substr(span.at, span.nameSize),
                                    bytes.substr(span.at + span.nameSize, span.textSize)});
        m_filling = {};
        {
            std::lock_guard lock(m_lock);
            m_batches.push_back(std::move(batch));
        }
        m_changed.notify_one();
    }

    void Close() {
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
        }
        m_changed.notify_all();
    }

    // Reads the batch's items; with the lock held, gives back its buffer when no item needs
    // its value any more.
    void ReadBatch(Batch& batch) {
        batch.items.reserve(batch.values.size());
        for (const StoredValue& value : batch.values)
            batch.items.push_back(m_read(value));
        if (std::any_of(batch.items.begin(), batch.items.end(),
                        [](const Item& item) { return item.NeedsValue(); }))
            return;
        std::fill(batch.values.begin(), batch.values.end(), StoredValue{});
        std::lock_guard lock(m_lock);
        m_spareBuffers.push_back(std::move(batch.bytes));
    }

    void Help() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [&] { return m_nextUnstarted < m_batches.size() || m_closed; });
            if (m_nextUnstarted == m_batches.size())
                return;
            Batch& batch = m_batches[m_nextUnstarted++];
            lock.unlock();
            ReadBatch(batch);
            lock.lock();
            batch.done = true;
            m_done.notify_one();
        }
    }

    const Read& m_read;
    Filling m_filling;
    size_t m_published = 0;
    std::mutex m_lock;
    std::condition_variable m_changed; // a batch to read, or the end (for the helpers)
    std::condition_variable m_done;    // a batch read (for the caller's thread)
    std::deque<Batch> m_batches;       // a batch stays where it is while a helper reads it
    std::vector<std::string> m_spareBuffers;
    size_t m_nextUnstarted = 0;
    bool m_closed = false;
    bool m_helpersStarted = false;
    std::vector<std::jthread> m_helpers;
};

} // namespace krel
