// Fuzz target: every registered item's describe, get and set on the simulated board,
// with arbitrary status records, values, request bits and host buffers, and a seeded
// share of failing mappings. The plug-in is loaded once (building the catalogue costs
// far more than an input); each input starts from the board's state as the catalogue
// left it (variables, MSRs, devices), the plug-in keeping what earlier inputs left in
// it, as over a host's session.
//
// Input: byte 0 (when non-zero) the probability of a failing mapping, in 1/256 of
// kMostFailingMappings, byte 1 its seed; then operations of 16 bytes each until the input ends:
//   u8 kind (bits 1-0: describe, get, set, get), u8 item (by registration order),
//   u16 buffer size (bytes; 0 with a buffer: the longest list an item takes, 28 bytes),
//   u32 value, u32 request, u8 buffer kind (0: none, else filled from the input's next
//   bytes), u8 preset of the code word, u16 reserved.
// After every operation: the record's other words are as the host left them, the code
// is one of the answers an item gives, a list a get reports fits its buffer, no mapping is
// left open, the global lock is not left taken, and the sanitizers saw no access outside
// the buffer or the record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "itembridge/framework/item.h"
#include "itembridge/module/entry.h"
#include "sim/board.h"
#include "sim/firmware/firmware.h"
#include "sim/standard_board.h"
#include "tools/itemhost/itemhost_api.h"

namespace {

constexpr size_t kOperationBytes = 16;
constexpr uint32_t kLongestList = 28;  // three (key, value) pairs and the terminator
// The largest share of failing mappings an input asks for. The lock's release retries its
// mapping for 3 s (about 190 tries on the 15.6 ms host timer): at a 99% share every try
// can fail, and a board that refuses every mapping keeps the lock owned whatever the
// plug-in does. At 90% all tries fail with a chance of about 1e-9.
constexpr double kMostFailingMappings = 0.9;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool KnownCode(int32_t code) {
    switch (code) {
        case STS_NO_ANSWER: case STS_NOT_SUPPORT: case STS_SUCCESS: case STS_SUCCESS | STS_IS_DEFAULT:
        case STS_NOT_IMPLEMENTED: case STS_BUFFER_TOO_SMALL: return true;
        default: return false;
    }
}

uint32_t Word(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The board with the plug-in loaded, and the board's state as the catalogue left it.
struct Loaded {
    sim::Board board;
    nlohmann::json state;
    DWORD count = 0;
    Loaded() {
        BuildStandardBoard(board, sim::BoardProfile{});  // the default timer and all
        board.SetLogging(false);
        sim::SetCurrentBoard(&board);
        ItemBridgeResetForTests();
        ItemHost_Reset();
        Check(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr) == TRUE);
        count = ItemHost_Count();
        Check(count > 0);
        state = board.StateJson();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static Loaded loaded;
    sim::Board &board = loaded.board;
    board.ClearFaults();
    board.ClearDebugOutput();  // the plug-in's trace lines, kept by the board
    if (data[0] != 0) board.RandomMappingFaults(data[1], data[0] / 256.0 * kMostFailingMappings);
    const DWORD count = loaded.count;
    const uint32_t *lock = sim::FirmwareOf(board)->tables.LockWord();

    size_t at = 2;
    std::vector<uint8_t> buffer;
    while (at + kOperationBytes <= size) {
        const uint8_t *op = data + at;
        at += kOperationBytes;
        HOST_ITEM item{};
        Check(ItemHost_Entry(op[1] % count, &item) == TRUE);
        const uint32_t given = uint32_t(op[2]) | uint32_t(op[3]) << 8;

        ITEM_STATUS status;
        std::memset(&status, 0xA5, sizeof status);
        status.code = static_cast<int8_t>(op[13]);
        status.value = Word(op + 4);
        status.request = Word(op + 8);
        status.bufferSize = given;
        status.buffer = nullptr;
        if (op[12] != 0) {
            // Exactly the bytes the host says it has (the sanitizers see one past them).
            buffer.assign(given != 0 ? given : kLongestList, 0);
            const size_t fill = std::min(buffer.size(), size - at);
            std::memcpy(buffer.data(), data + at, fill);
            at += fill;
            status.buffer = reinterpret_cast<uint32_t *>(buffer.data());
        }
        const ITEM_STATUS before = status;
        ITEM_DESCRIPTOR described{};
        if (item.describe) item.describe(&described);

        switch (op[0] & 3) {
            case 0: {
                ITEM_DESCRIPTOR d;
                if (item.describe) item.describe(&d);
                continue;
            }
            case 2:
                if (item.set) item.set(&status);
                break;
            default:
                if (item.get) item.get(&status);
                break;
        }
        if (std::getenv("BK_FUZZ_TRACE"))  // which item answered what, when replaying an input
            std::fprintf(stderr, "item %08X op %d value %08X request %08X size %u buffer %d -> code %d value %08X size %u\n",
                         described.id, op[0] & 3, before.value, before.request, before.bufferSize,
                         before.buffer != nullptr, status.code, status.value, status.bufferSize);
        Check(status.reserved4 == before.reserved4 && status.reserved16 == before.reserved16 &&
              status.reserved20 == before.reserved20);
        Check(status.buffer == before.buffer);
        Check(status.code == before.code || KnownCode(status.code));
        // A list a get hands back fits the buffer it went into (a set may report a size
        // of its own: the low-speed switches' request is 18 bytes, whatever was given).
        if ((op[0] & 3) != 2 && before.buffer != nullptr && (status.code & STS_SUCCESS) != 0 &&
            status.bufferSize != before.bufferSize)
            Check(status.bufferSize <= buffer.size());
        Check(board.OpenMappings() == 0);
        Check((*lock & 2) == 0);  // Owned: only the plug-in takes it here, and it must give it back
    }
    return 0;
}
