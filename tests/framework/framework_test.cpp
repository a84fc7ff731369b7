/*
 * Checks the plug-in from the host's side: the tests load it through its entry point, then call
 * the describe, get and set functions it registered and compare records, trace lines, arena use
 * and registration count. The fixture resets plug-in and host around each test, so a test starts
 * with nothing registered until it calls Attach. TakeTrace empties the debug output it returns, so
 * tests drain it before the step they want to observe. The later tests skip the loading and drive
 * the arena, the value item with its cache, and the get and set wrappers directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "itembridge/framework/arena.h"
#include "itembridge/framework/entry_points.h"
#include "itembridge/framework/item_table.h"
#include "identity_items.h"
#include "plugin_fixture.h"

namespace {

using bktest::PluginTest;

using bktest::IdentityRow;
using bktest::kIdentity;

std::string Line(const char *fmt, uint32_t id) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, id);
    return buf;
}

using FrameworkTest = PluginTest;

// Each item must trace its creation and then its registration before the next item starts, so the
// six rows give twelve lines in table order.
TEST_F(FrameworkTest, AttachRegistersTheIdentityItemsInOrderWithTheirTraceLines) {
    Attach();
    std::vector<std::string> expected;
    for (const auto &row : kIdentity) {
        expected.push_back(Line("to initialize item %08X\r\n", row.id));
        expected.push_back(Line("register item %08X\r\n", row.id));
    }
    // The identity chain comes first; later groups follow it.
    std::vector<std::string> trace = TakeTrace();
    // Checked before the resize, which would pad a short trace with empty strings. Cutting the
    // trace to the twelve expected lines keeps the test independent of the groups registered
    // later.
    ASSERT_GE(trace.size(), expected.size());
    trace.resize(expected.size());
    EXPECT_EQ(trace, expected);
    ASSERT_GE(ItemHost_Count(), 6u);
    for (DWORD i = 0; i < 6; ++i) {
        ITEM_DESCRIPTOR d{};
        Registered(i).describe(&d);
        EXPECT_EQ(d.id, kIdentity[i].id) << "registration " << i;
    }
    sim::ExpectNoOpenResources(board);
}

// The buffer is eight bytes longer than the record and filled with 0xCC, so a write past the
// record shows up in the bytes behind it. Word 1 is a pointer, which the test can only compare by
// its text.
TEST_F(FrameworkTest, DescribeWritesExactlyTheFortyDescriptorBytes) {
    Attach();
    for (DWORD i = 0; i < 6; ++i) {
        const IdentityRow &row = kIdentity[i];
        uint8_t buffer[48];
        std::memset(buffer, 0xCC, sizeof buffer);
        Registered(i).describe(buffer);
        ITEM_DESCRIPTOR d;
        // Every identity item is locked and has default 0. This includes the flag item, whose get
        // answers 0x40: its value does not appear in the descriptor.
        std::memcpy(&d, buffer, sizeof d);
        // Words: id, name, flags, default, min, step, count, options, low, high.
        const uint32_t words[10] = {row.id, 0, ITEM_FLAG_LOCKED, 0, 0, row.step, row.count, 0, 0, 0};
        for (int w = 0; w < 10; ++w) {
            if (w == 1) continue;  // the name pointer is checked by its text
            uint32_t got;
            // Words are read by byte offset, not through the struct, so the layout itself is
            // checked: count is word 6 and must sit at bytes 24 to 27, holding 2 for the item at
            // registration 4.
            std::memcpy(&got, buffer + 4 * w, 4);
            EXPECT_EQ(got, words[w]) << "item " << std::hex << row.id << " word " << w;
        }
        if (row.name == nullptr) {
            EXPECT_EQ(d.name, nullptr);
        } else {
            ASSERT_NE(d.name, nullptr);
            EXPECT_STREQ(d.name, row.name);
        }
        for (int b = 40; b < 48; ++b) EXPECT_EQ(buffer[b], 0xCC) << "byte " << b << " written";
    }
}

// Get presets the code to 0x55, so an item that left the record alone would fail the code check.
TEST_F(FrameworkTest, GetAndSetCodesOfTheIdentityItems) {
    Attach();
    for (DWORD i = 0; i < 6; ++i) {
        const IdentityRow &row = kIdentity[i];
        HOST_ITEM h = Registered(i);
        ITEM_STATUS st = Get(h);
        EXPECT_EQ(st.code, row.getCode) << std::hex << row.id;
        EXPECT_EQ(st.value, row.getValue) << std::hex << row.id;
        // Both request bits are set, so the refusal comes from the item and not from a request
        // that asked for nothing. The 0x1234 must still be in the record afterwards.
        ITEM_STATUS s = Set(h, 0x1234, REQ_STORE | REQ_APPLY);
        EXPECT_EQ(s.code, STS_NOT_IMPLEMENTED) << std::hex << row.id;
        EXPECT_EQ(s.value, 0x1234u) << "set must not change the record's value";
        EXPECT_EQ(Get(h).value, row.getValue) << "set changed the item";
    }
}

// An entry point receives only the record and no item pointer, so the function address alone tells
// which item is meant. Two items sharing a function would answer for each other. One set holds all
// three kinds, so a get shared with a set is caught too.
TEST_F(FrameworkTest, EveryRegisteredItemHasThreeDistinctEntryPoints) {
    Attach();
    std::set<ITEM_ENTRY> seen;
    for (DWORD i = 0; i < ItemHost_Count(); ++i) {
        HOST_ITEM h = Registered(i);
        seen.insert(h.describe);
        seen.insert(h.get);
        seen.insert(h.set);
    }
    EXPECT_EQ(seen.size(), 3u * ItemHost_Count());
}

TEST_F(FrameworkTest, OtherReasonsAndRepeatedCallsCreateAndDestroyNothing) {
    // Before any attach these reasons must report TRUE and yet build nothing.
    for (DWORD reason : {0u, 2u, 3u}) {
        EXPECT_EQ(ItemBridgeEntry(nullptr, reason, nullptr), TRUE);
    }
    EXPECT_EQ(ItemHost_Count(), 0u);
    EXPECT_EQ(ItemArena::Used(), 0u);
    Attach();
    uint32_t used = ItemArena::Used();
    DWORD registered = ItemHost_Count();
    HOST_ITEM flag = bktest::RegisteredItem(0x00060001);
    // Drops the lines of the attach, so that the empty trace expected below speaks for the later
    // calls alone.
    TakeTrace();
    for (DWORD reason : {2u, 3u, 0u}) {  // thread attach, thread detach, process detach
        EXPECT_EQ(ItemBridgeEntry(nullptr, reason, nullptr), TRUE);
    }
    EXPECT_EQ(ItemArena::Used(), used);
    EXPECT_EQ(ItemHost_Count(), registered);
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_EQ(Get(flag).value, 0x40u) << "items must survive detach";
}

// The call log and the trace are cleared after the attach, and arena use and registration count
// are noted, so any hardware access, output, allocation or registration by the three exports would
// show.
TEST_F(FrameworkTest, InertExportsDoNothing) {
    Attach();
    board.ClearCallLog();
    TakeTrace();
    uint32_t used = ItemArena::Used();
    DWORD registered = ItemHost_Count();
    ib_main(1, 2, 3, 4);
    ib_mainA(0xFFFFFFFF, 0, 0x80000000, 7);
    ib_mainW(0, 0, 0, 0);
    EXPECT_TRUE(board.CallRecords().empty());
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_EQ(ItemArena::Used(), used);
    EXPECT_EQ(ItemHost_Count(), registered);
}

// The null calls pass by not crashing. The get at the end shows that the item still answers
// normally.
TEST_F(FrameworkTest, NullRecordsFromTheHostAreIgnored) {
    Attach();
    HOST_ITEM h = Registered(1);
    h.describe(nullptr);
    h.get(nullptr);
    h.set(nullptr);
    EXPECT_EQ(Get(h).code, STS_SUCCESS);
}

TEST_F(FrameworkTest, ExhaustedArenaSkipsTheItemsThatNoLongerFit) {
    // Leave room for the first two objects of the chain only (header 44, "Item flag" 48).
    ASSERT_NE(ItemArena::Allocate(ItemArena::kSize - 44 - 48), nullptr);
    // Attach still returns TRUE with the arena full: an item that does not fit is skipped and does
    // not fail the load.
    Attach();
    EXPECT_EQ(ItemHost_Count(), 2u);
    std::vector<std::string> trace = TakeTrace();
    ASSERT_GE(trace.size(), 4u + 2u * 4u);
    EXPECT_EQ(trace[4], "to initialize item 00060008\r\n");
    EXPECT_EQ(trace[5], "no memory for item 00060008\r\n");
    EXPECT_EQ(trace[11], "no memory for item 0006000C\r\n");
    EXPECT_EQ(ItemTable::Find(0x00060001) != nullptr, true);
    EXPECT_EQ(ItemTable::Find(0x00060008), nullptr);
    EXPECT_EQ(ItemTable::Find(0x0006000C), nullptr);
}

// ---- arena -----------------------------------------------------------------------------

TEST_F(FrameworkTest, ArenaBoundaries) {
    uint8_t *first = static_cast<uint8_t *>(ItemArena::Allocate(16));
    ASSERT_NE(first, nullptr);
    uint8_t *second = static_cast<uint8_t *>(ItemArena::Allocate(4));
    // Sizes are not rounded up and nothing is stored between objects, so the two requests use
    // exactly 20 bytes and leave kSize - 20.
    EXPECT_EQ(second, first + 16) << "objects are placed back to back";
    // A request that ends exactly at 4 MiB succeeds ...
    uint8_t *last = static_cast<uint8_t *>(ItemArena::Allocate(ItemArena::kSize - 20));
    ASSERT_NE(last, nullptr);
    last[ItemArena::kSize - 21] = 1;  // its last byte is inside the arena (ASan checks)
    // ... one more byte does not, and nothing after that either.
    EXPECT_EQ(ItemArena::Allocate(1), nullptr);
    // A failed request is remembered: even zero bytes are refused once a request has gone past the
    // end.
    EXPECT_EQ(ItemArena::Allocate(0), nullptr);
    EXPECT_EQ(ItemArena::Allocate(4), nullptr);
}

// Requests whose sum passes 2^32: an offset that wrapped would come back into the
// arena and hand out memory already given (or past its end).
TEST_F(FrameworkTest, ArenaOffsetNeverWraps) {
    // Worked for a 32-bit offset that wrapped: 0xFFFFFFFF + 2 would give 1, and (kSize + 1) +
    // (0xFFFFFFFF - kSize) would give 0, so the next one-byte request would receive memory at the
    // start of the arena.
    struct Case {
        const char *name;
        std::vector<uint32_t> before;  // requests that all fail
    } cases[] = {
        {"huge, then two bytes", {0xFFFFFFFF, 2}},
        {"huge twice", {0xFFFFFFFF, 0xFFFFFFFF}},
        {"past the end, then the rest of 2^32", {ItemArena::kSize + 1, 0xFFFFFFFF - ItemArena::kSize}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Failure is sticky, so without a reset each later case would pass merely because the one
        // before it had failed.
        ItemBridgeResetForTests();
        for (uint32_t size : c.before) EXPECT_EQ(ItemArena::Allocate(size), nullptr) << size;
        EXPECT_EQ(ItemArena::Allocate(1), nullptr) << "the offset wrapped back into the arena";
        EXPECT_EQ(ItemArena::Allocate(0), nullptr);
        // The offset has to stay beyond the end, not be held at kSize, since a request ending
        // exactly at kSize succeeds and a zero-byte one would then fit.
        EXPECT_GT(ItemArena::Used(), ItemArena::kSize);
    }
}

TEST_F(FrameworkTest, ArenaOneByteTooManyFailsAndStaysFailed) {
    EXPECT_EQ(ItemArena::Allocate(ItemArena::kSize + 1), nullptr);
    EXPECT_EQ(ItemArena::Allocate(1), nullptr);
    ItemBridgeResetForTests();
    EXPECT_EQ(ItemArena::Allocate(0xFFFFFFFF), nullptr) << "a huge request must not wrap around";
    EXPECT_EQ(ItemArena::Allocate(0xFFFFFFFF), nullptr);
    EXPECT_EQ(ItemArena::Allocate(1), nullptr);
}

// ---- C_VALUE_ITEM ----------------------------------------------------------------------

// A value item over a plain word, counting the store's reads and writes.
class WordItem : public C_VALUE_ITEM {
public:
    // The word belongs to the test and must outlive the item. Tests change it directly to tell a
    // cached answer from a fresh read.
    WordItem(const ITEM_DESCRIPTOR *d, uint32_t *store) : C_VALUE_ITEM(d), store_(store) {}
    bool ReadValue(uint32_t *out) override {
        ++reads;
        *out = *store_;
        return true;
    }
    void WriteValue(uint32_t value) override {
        ++writes;
        *store_ = value;
    }
    int reads = 0, writes = 0;

private:
    uint32_t *store_;
};

// Only the default varies. The range is min 0, step 1, count 256, yet the tests store values such
// as 0x80000005 and get reports them unchanged.
ITEM_DESCRIPTOR ValueDescriptor(uint32_t defaultValue) {
    return ITEM_DESCRIPTOR{0x7F060001, "test value", 0, defaultValue, 0, 1, 256, nullptr, 0, 0};
}

// The default mark is a bit added to the success code. 0x80000005 differs from 5 only in its top
// bit and must not be marked.
TEST(ValueItem, GetCachesTheFirstReadAndMarksTheDefault) {
    struct Case {
        const char *name;
        uint32_t stored, defaultValue;
        int32_t code;
    } cases[] = {
        {"equal_to_default", 5, 5, STS_SUCCESS | STS_IS_DEFAULT},
        {"other_than_default", 6, 5, STS_SUCCESS},
        {"all_32_bits_compared", 0x80000005, 5, STS_SUCCESS},
        {"zero_default", 0, 0, STS_SUCCESS | STS_IS_DEFAULT},
    };
    for (const auto &c : cases) {
        uint32_t store = c.stored;
        ITEM_DESCRIPTOR d = ValueDescriptor(c.defaultValue);
        WordItem item(&d, &store);
        ITEM_STATUS st{};
        item.GetItem(&st);
        EXPECT_EQ(st.code, c.code) << c.name;
        EXPECT_EQ(st.value, c.stored) << c.name;
        store = 99;  // changes behind the item's back are not seen
        item.GetItem(&st);
        EXPECT_EQ(st.value, c.stored) << c.name;
        EXPECT_EQ(item.reads, 1) << c.name;
    }
}

// All ones in the cache means not read yet, so a store that really holds 0xFFFFFFFF is read on
// every get: two gets, two reads. After the store becomes 3, the third read fills the cache and
// the fourth get reads nothing.
TEST(ValueItem, NotReadYetIsReadAgain) {
    uint32_t store = 0xFFFFFFFF;
    ITEM_DESCRIPTOR d = ValueDescriptor(0);
    WordItem item(&d, &store);
    ITEM_STATUS st{};
    item.GetItem(&st);
    item.GetItem(&st);
    EXPECT_EQ(item.reads, 2);
    EXPECT_EQ(st.value, 0xFFFFFFFFu);
    store = 3;
    item.GetItem(&st);
    item.GetItem(&st);
    EXPECT_EQ(item.reads, 3);
    EXPECT_EQ(st.value, 3u);
}

TEST(ValueItem, SetStoresOnlyWithTheStoreRequest) {
    uint32_t store = 1;
    ITEM_DESCRIPTOR d = ValueDescriptor(7);
    WordItem item(&d, &store);
    ITEM_STATUS st{};
    // Fills the cache with 1, the single read that the count at the end allows.
    item.GetItem(&st);

    // Without REQ_STORE a set reports success but changes neither store nor cache. 0xFFFFFFFC sets
    // every bit except the lowest two and still causes no write.
    for (uint32_t request : {0u, REQ_APPLY, 0xFFFFFFFCu}) {
        ITEM_STATUS s{};
        s.value = 9;
        s.request = request;
        item.SetItem(&s);
        EXPECT_EQ(s.code, STS_SUCCESS) << request;
    }
    EXPECT_EQ(item.writes, 0);
    item.GetItem(&st);
    EXPECT_EQ(st.value, 1u) << "cache unchanged without REQ_STORE";

    ITEM_STATUS s{};
    s.value = 7;
    s.request = REQ_STORE;
    item.SetItem(&s);
    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(item.writes, 1);
    EXPECT_EQ(store, 7u);
    item.GetItem(&st);
    EXPECT_EQ(st.value, 7u);
    EXPECT_EQ(st.code, STS_SUCCESS | STS_IS_DEFAULT);
    EXPECT_EQ(item.reads, 1) << "the stored value is served from the cache";
}

// With no override to supply a value, the cache keeps its not-read marker and get hands that out
// with a success code.
TEST(ValueItem, BaseClassStoreReadsNothing) {
    ITEM_DESCRIPTOR d = ValueDescriptor(0);
    C_VALUE_ITEM item(&d);
    ITEM_STATUS st{};
    item.GetItem(&st);
    EXPECT_EQ(st.code, STS_SUCCESS);
    EXPECT_EQ(st.value, 0xFFFFFFFFu);
}

// ---- wrappers ----------------------------------------------------------------------------

class SilentItem : public C_ITEM {
public:
    using C_ITEM::C_ITEM;
    // Both overrides leave the record untouched, so the code seen afterwards is the one the
    // wrapper put there.
    void GetItem(ITEM_STATUS *) override {}
    void SetItem(ITEM_STATUS *) override {}
};

TEST_F(FrameworkTest, WrappersPresetNoAnswerAndTraceASilentItem) {
    ITEM_DESCRIPTOR d = ValueDescriptor(0);
    SilentItem item(&d);
    ITEM_STATUS st{};
    // A stale code from the host must not pass for an answer, so the wrapper has to overwrite this
    // 1 before it calls the item.
    st.code = 1;
    GetWrapper(&item, &st);
    EXPECT_EQ(st.code, STS_NO_ANSWER);
    SetWrapper(&item, &st);
    EXPECT_EQ(st.code, STS_NO_ANSWER);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"item 7F060001 gave no answer\r\n",
                                                     "item 7F060001 gave no answer\r\n"}));

    // This item writes its own code over the preset, so the wrapper has nothing to trace.
    C_FIXED_ITEM fixed(&d);
    GetWrapper(&fixed, &st);
    EXPECT_EQ(st.code, STS_SUCCESS);
    EXPECT_TRUE(TakeTrace().empty());
}

}  // namespace
