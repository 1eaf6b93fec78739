// The reader of stored items on its own: the items come back in the order of their values
// whatever the number of values and threads, values are read on helper threads only from
// kItemsReadTogether on, a batch whose items no longer need their values gives its buffer back,
// and a reader given up before its items were taken ends its threads.

#include "crypto/StoredItemReader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace krel {
namespace {

// What a value was read into, and on which thread.
struct Item {
    std::string name;
    std::string text;
    std::thread::id thread;
    bool keepsValue = false;
    bool NeedsValue() const { return keepsValue; }
};

struct Stored {
    std::string name;
    std::string data; // as stored: the text, a NUL, and whatever follows
};

std::vector<Stored> MakeValues(size_t count) {
    std::vector<Stored> values;
    for (size_t i = 0; i < count; ++i)
        values.push_back({"value " + std::to_string(i),
                          "text " + std::to_string(i) + std::string(1, '\0') + "after the end"});
    return values;
}

TEST(StoredItemReader, ItemsComeInTheOrderOfTheirValues) {
    for (const size_t count : {size_t{0}, size_t{1}, kItemsReadTogether - 1, kItemsReadTogether,
                               kItemsReadTogether + 1, kItemsPerBatch * 3 + 5, size_t{2000}}) {
        SCOPED_TRACE(count);
        const std::vector<Stored> values = MakeValues(count);
        std::mutex lock;
        std::condition_variable entered;
        std::set<std::thread::id> readers;
        // With many values, the reads wait (for a while at most) until a second thread reads
        // too, so that the caller's thread cannot read everything before a helper is under way.
        // Two helpers are needed for that: the caller's thread waits for the first batch while
        // a helper reads it.
        const bool wantTwo = count >= 2000 && std::thread::hardware_concurrency() > 2;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto read = [&](const StoredValue& value) {
            Item item{std::string(value.name), std::string(value.text), std::this_thread::get_id()};
            std::unique_lock guard(lock);
            readers.insert(item.thread);
            entered.notify_all();
            if (wantTwo)
                entered.wait_until(guard, until, [&] { return readers.size() > 1; });
            return item;
        };
        std::vector<Item> taken;
        {
            CStoredItemReader<Item, decltype(read)> reader(read);
            for (const Stored& value : values)
                reader.Add(RegistryValueView{value.name, REG_SZ, value.data});
            EXPECT_EQ(reader.Count(), count);
            reader.TakeAll([&](const StoredValue& value, Item item) {
                // No item needs its value again: the batches gave their buffers back.
                EXPECT_TRUE(value.name.empty() && value.text.empty()) << item.name;
                taken.push_back(std::move(item));
            });
        }
        ASSERT_EQ(taken.size(), count);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(taken[i].name, "value " + std::to_string(i));
            EXPECT_EQ(taken[i].text, "text " + std::to_string(i)); // up to the first NUL
        }
        // Few values are read on the caller's thread alone; many on helpers too, where there
        // is more than one processor.
        if (count < kItemsReadTogether) {
            EXPECT_LE(readers.size(), 1u);
        } else if (wantTwo) {
            EXPECT_GT(readers.size(), 1u);
        }
        EXPECT_LE(readers.size(), kMaxReadingThreads);
    }
}

// An item that still needs its value (the caller reads it again) gets it, and so does every
// other item of its batch; the values of a batch none of whose items needs them are empty.
TEST(StoredItemReader, ValuesStayOnlyForTheBatchesThatNeedThem) {
    const size_t count = kItemsPerBatch * 4;
    const std::vector<Stored> values = MakeValues(count);
    const size_t needy = kItemsPerBatch * 2 + 7; // in the third batch
    const auto read = [&](const StoredValue& value) {
        Item item{std::string(value.name), std::string(value.text), std::this_thread::get_id()};
        item.keepsValue = item.name == "value " + std::to_string(needy);
        return item;
    };
    CStoredItemReader<Item, decltype(read)> reader(read);
    for (const Stored& value : values)
        reader.Add(RegistryValueView{value.name, REG_SZ, value.data});
    size_t index = 0;
    reader.TakeAll([&](const StoredValue& value, const Item& item) {
        const bool kept = index / kItemsPerBatch == needy / kItemsPerBatch;
        if (kept) {
            EXPECT_EQ(value.name, item.name);
            EXPECT_EQ(value.text, item.text);
        } else {
            EXPECT_TRUE(value.name.empty()) << index;
            EXPECT_TRUE(value.text.empty()) << index;
        }
        ++index;
    });
    EXPECT_EQ(index, count);
}

// A reader whose items are never taken (its caller gave up) ends its helpers when it goes.
TEST(StoredItemReader, AReaderGivenUpEndsItsThreads) {
    const std::vector<Stored> values = MakeValues(kItemsReadTogether * 8);
    std::atomic<size_t> read{0};
    const auto readOne = [&](const StoredValue& value) {
        ++read;
        return Item{std::string(value.name), std::string(value.text), std::this_thread::get_id()};
    };
    {
        CStoredItemReader<Item, decltype(readOne)> reader(readOne);
        for (const Stored& value : values)
            reader.Add(RegistryValueView{value.name, REG_SZ, value.data});
    }
    EXPECT_LE(read.load(), values.size());
}

} // namespace
} // namespace krel
