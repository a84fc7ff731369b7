// ItemArena: the static 4 MiB block in which item objects are placed one after another,
// with no header and no alignment. Nothing is ever freed.
#pragma once

#include <stdint.h>

class ItemArena {
public:
    static constexpr uint32_t kSize = 0x400000;

    // Address at the fill offset, then the offset advances by size. Once the offset has
    // passed the end every request yields null (the offset stays advanced).
    static void *Allocate(uint32_t size);

    static uint32_t Used();
    // Native test builds only: start over with an empty, zeroed arena.
    static void ResetForTests();
};
