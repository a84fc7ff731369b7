// The item model: the two records exchanged with the host, their codes and flag bits,
// and the root item classes.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- host records --------------------------------------------------------------------

// 40-byte item description, exchanged with the host as a raw block. Pointers are 32-bit
// (the plug-in is a 32-bit library) and point into the plug-in's constant data.
struct ITEM_DESCRIPTOR {
    uint32_t id;                      // 0xGGTTNNNN: group, kind, number
    const char *name;                 // display name, null for unnamed items
    uint32_t flags;                   // ITEM_FLAG_* bits
    uint32_t defaultValue;
    uint32_t minValue;
    uint32_t step;
    uint32_t count;                   // number of values / of option names
    const char *const *optionNames;   // choice items: count labels (null = not offered)
    uint32_t rangeLow;                // sensor items: lowest reading
    uint32_t rangeHigh;               // sensor items: highest reading
};
static_assert(sizeof(void *) == 4, "the plug-in's records have 32-bit pointers");
static_assert(sizeof(ITEM_DESCRIPTOR) == 40, "descriptor is 40 bytes");
static_assert(offsetof(ITEM_DESCRIPTOR, name) == 4 && offsetof(ITEM_DESCRIPTOR, flags) == 8 &&
                  offsetof(ITEM_DESCRIPTOR, defaultValue) == 12 &&
                  offsetof(ITEM_DESCRIPTOR, minValue) == 16 && offsetof(ITEM_DESCRIPTOR, step) == 20 &&
                  offsetof(ITEM_DESCRIPTOR, count) == 24 &&
                  offsetof(ITEM_DESCRIPTOR, optionNames) == 28 &&
                  offsetof(ITEM_DESCRIPTOR, rangeLow) == 32 && offsetof(ITEM_DESCRIPTOR, rangeHigh) == 36,
              "descriptor field offsets");

constexpr uint32_t ITEM_FLAG_LOCKED = 0x40000000;
constexpr uint32_t ITEM_FLAG_MONITOR = 0x20000000;
constexpr uint32_t ITEM_FLAG_IMMEDIATE = 0x08000000;
constexpr uint32_t ITEM_FLAG_INTERNAL = 0x04000000;

// Status record of the get and set callbacks; the plug-in touches only these words.
struct ITEM_STATUS {
    int32_t code;          // STS_* result written by the item
    uint32_t reserved4;
    uint32_t value;        // get: current value; set: value to store or apply
    uint32_t request;      // set: REQ_STORE, REQ_APPLY
    uint32_t reserved16;
    uint32_t reserved20;
    uint32_t bufferSize;   // list-valued items: bytes at buffer
    uint32_t *buffer;      // list-valued items: entries, terminated by -1
};
static_assert(sizeof(ITEM_STATUS) == 32, "status record is 32 bytes");
static_assert(offsetof(ITEM_STATUS, value) == 8 && offsetof(ITEM_STATUS, request) == 12 &&
                  offsetof(ITEM_STATUS, bufferSize) == 24 && offsetof(ITEM_STATUS, buffer) == 28,
              "status record field offsets");

constexpr uint32_t REQ_STORE = 0x1;
constexpr uint32_t REQ_APPLY = 0x2;

constexpr int32_t STS_NO_ANSWER = -1;
constexpr int32_t STS_NOT_SUPPORT = 0;
constexpr int32_t STS_SUCCESS = 1;
constexpr int32_t STS_NOT_IMPLEMENTED = 2;
constexpr int32_t STS_IS_DEFAULT = 0x20;
constexpr int32_t STS_BUFFER_TOO_SMALL = 0x40;

// ---- item classes --------------------------------------------------------------------
// Every object starts with its virtual table followed by its own descriptor copy. No
// class has a destructor: objects live in the arena until the process ends.

class C_ITEM {
public:
    explicit C_ITEM(const ITEM_DESCRIPTOR *descriptor);
    virtual void GetItemInfo(ITEM_DESCRIPTOR *out);
    virtual void GetItem(ITEM_STATUS *pStatus);
    virtual void SetItem(ITEM_STATUS *pStatus);

    uint32_t Id() const { return descriptor_.id; }

protected:
    ITEM_DESCRIPTOR descriptor_;
};

// Answers a constant given at construction.
class C_CONST_ITEM : public C_ITEM {
public:
    C_CONST_ITEM(const ITEM_DESCRIPTOR *descriptor, uint32_t constant);
    void GetItem(ITEM_STATUS *pStatus) override;

protected:
    uint32_t constant_;
};

// Answers its descriptor's defaultValue; every group header item is one.
class C_FIXED_ITEM : public C_ITEM {
public:
    explicit C_FIXED_ITEM(const ITEM_DESCRIPTOR *descriptor);
    void GetItem(ITEM_STATUS *pStatus) override;
};

// Root of the items with a stored value: the first successful read is cached and served
// from then on; a set with REQ_STORE updates the cache and writes the store.
class C_VALUE_ITEM : public C_ITEM {
public:
    explicit C_VALUE_ITEM(const ITEM_DESCRIPTOR *descriptor);
    void GetItem(ITEM_STATUS *pStatus) override;
    void SetItem(ITEM_STATUS *pStatus) override;
    // True when the value was read: only a value read is cached (a failed read is no
    // value, and the next get tries again).
    virtual bool ReadValue(uint32_t *out);
    virtual void WriteValue(uint32_t value);

protected:
    int32_t cached_;  // -1: not read yet
};

// Object sizes as the arena sees them (vtable pointer + descriptor + members).
static_assert(sizeof(C_ITEM) == 44, "C_ITEM layout");
static_assert(sizeof(C_CONST_ITEM) == 48, "C_CONST_ITEM layout");
static_assert(sizeof(C_FIXED_ITEM) == 44, "C_FIXED_ITEM layout");
static_assert(sizeof(C_VALUE_ITEM) == 48, "C_VALUE_ITEM layout");
