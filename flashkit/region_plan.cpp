// The region update plan: prepares the new image in the caller's capsule buffer (BSA_
// carry-over, SICF record merge), then erases and writes, in 4 KiB blocks, the regions
// the options select and whose content differs from the flash.
#include "flashkit/internal.h"
#include "flashkit/plan.h"

namespace flashkit {

namespace {

int32_t g_regionBlocks[PLAN_STEPS];

constexpr DWORD RECORD_BLOCK = 0x860000;
constexpr DWORD RECORD_BLOCK_SIZE = 0x10000;
constexpr DWORD SICF_TAG = 0x46434953;  // "SICF"
constexpr DWORD END_TAG = 0xFFFFFFFF;
constexpr DWORD RECORD_HEADER = 8;

// {4034591C-48EA-4CDC-864F-E7CB61CFD0F2} as stored.
const BYTE kFtmGuid[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                           0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};
const char16_t kFtmName[] = u"FTMActiveFlag";

// The current flash bytes at a flash offset: the top MiB through the top window.
const BYTE *Current(DWORD offset) {
    return offset >= TOP_WINDOW_FLASH_OFFSET ? TopWindow() + (offset - TOP_WINDOW_FLASH_OFFSET) : FlashWindow() + offset;
}

bool Differs(const PlanStep &step, const BYTE *image) {
    if (ValidationPass()) return true;
    return !Equal(image + step.offset, Current(step.offset), step.compare);
}

// Where a region write stopped: the block whose erase failed twice, or whose bytes still
// differ after their rewrite.
struct Stop {
    DWORD offset;
    bool erase;
};

// An erase the firmware refused (or never answered) is tried once more; nothing is
// written into a block whose erase failed.
bool EraseTwice(DWORD offset, DWORD length) { return EraseBlock(offset, length) || EraseBlock(offset, length); }

DWORD PieceLength(DWORD size, DWORD at) { return size - at < BLOCK_SIZE ? size - at : BLOCK_SIZE; }

// Erases and writes a region block by block (the last piece shorter when size is not a
// multiple of 4 KiB), then reads it back through the flash window: a block that differs
// from the new image is erased and written once more, and must then hold it. Counts
// the blocks into blocks; false with stop at the first block that cannot be had.
bool WriteRegion(DWORD offset, DWORD size, const BYTE *data, bool recordRegion, int32_t &blocks, Stop &stop) {
    blocks = 0;
    for (DWORD at = 0; at < size; at += BLOCK_SIZE, ++blocks) {
        const DWORD length = PieceLength(size, at);
        if (!EraseTwice(offset + at, length)) {
            stop = {offset + at, true};
            return false;
        }
        WriteBlock(offset + at, length, data + at, recordRegion);  // the read-back judges it
    }
    if (ValidationPass()) return true;
    for (DWORD at = 0; at < size; at += BLOCK_SIZE) {
        const DWORD length = PieceLength(size, at);
        if (Equal(FlashWindow() + offset + at, data + at, length)) continue;
        ++FLUP_block_count;  // the block is to be written again
        const bool erased = EraseTwice(offset + at, length);
        if (erased) WriteBlock(offset + at, length, data + at, recordRegion);
        if (!erased || !Equal(FlashWindow() + offset + at, data + at, length)) {
            if (erased) ++FLUP_block_count;  // counted as written, but it is not
            stop = {offset + at, !erased};
            return false;
        }
    }
    return true;
}

bool EraseRegion(DWORD offset, DWORD size, Stop &stop) {
    for (DWORD at = 0; at < size; at += BLOCK_SIZE) {
        if (!EraseTwice(offset + at, PieceLength(size, at))) {
            stop = {offset + at, true};
            return false;
        }
    }
    return true;
}

// "Flash erase failed at 0x0123F000; update stopped." (no runtime library for formatting).
void SetStopMessage(const Stop &stop) {
    char text[64];
    const char *head = stop.erase ? "Flash erase failed at 0x" : "Flash write failed at 0x";
    DWORD n = 0;
    for (; head[n] != '\0'; ++n) text[n] = head[n];
    for (int shift = 28; shift >= 0; shift -= 4) text[n++] = "0123456789ABCDEF"[(stop.offset >> shift) & 0xF];
    const char *tail = "; update stopped.";
    for (DWORD i = 0; tail[i] != '\0'; ++i) text[n++] = tail[i];
    text[n] = '\0';
    SetMessage(text);
}

// First "BSA_" in the region, with its length; false when absent or when the block
// would run past the region.
bool FindBsa(const BYTE *region, DWORD &at, DWORD &length) {
    for (DWORD i = 0; i + 4 <= BSA_REGION_SIZE; ++i) {
        if (region[i] == 'B' && region[i + 1] == 'S' && region[i + 2] == 'A' && region[i + 3] == '_') {
            if (i + 8 > BSA_REGION_SIZE) return false;
            at = i;
            length = Le32(region + i + 4);
            return static_cast<DWORD64>(i) + 8 + length <= BSA_REGION_SIZE;
        }
    }
    return false;
}

}  // namespace

bool NextRecord(const BYTE *area, DWORD &position, DWORD &tag, DWORD &whole) {
    if (static_cast<DWORD64>(position) + RECORD_HEADER > RECORD_AREA_SIZE) return false;
    tag = Le32(area + position);
    if (tag == END_TAG) return false;
    const DWORD64 padded = (static_cast<DWORD64>(Le32(area + position + 4)) + 3) & ~static_cast<DWORD64>(3);
    const DWORD64 size = RECORD_HEADER + padded;
    if (position + size > RECORD_AREA_SIZE) return false;
    whole = static_cast<DWORD>(size);
    return true;
}

bool CarryOverBsa(BYTE *image) {
    DWORD cur = 0, curLength = 0, neu = 0, newLength = 0;
    if (!FindBsa(FlashWindow() + BSA_REGION, cur, curLength) || !FindBsa(image + BSA_REGION, neu, newLength) ||
        curLength != newLength)
        return false;
    Copy(image + BSA_REGION + neu + 8, FlashWindow() + BSA_REGION + cur + 8, curLength);
    return true;
}

bool MergeSicf(BYTE *image) {
    BYTE *area = image + RECORD_AREA_OFFSET;
    const BYTE *current = FlashWindow() + RECORD_AREA_OFFSET;

    DWORD p = RECORD_HEADER, tag = 0, whole = 0, sicfAt = 0, sicfSize = 0;
    bool found = false;
    for (; NextRecord(area, p, tag, whole); p += whole) {
        if (tag == SICF_TAG) {
            sicfAt = p;
            sicfSize = whole;
            found = true;
            break;
        }
    }
    if (!found) return false;

    // The kept records and the new SICF record must fit the area.
    DWORD64 needed = RECORD_HEADER + sicfSize;
    for (p = RECORD_HEADER; NextRecord(current, p, tag, whole); p += whole)
        if (tag != SICF_TAG) needed += whole;
    if (needed > RECORD_AREA_SIZE) return false;

    Buffer scratch;
    if (!scratch.open(false, 0, RECORD_AREA_SIZE)) return false;
    BYTE *s = scratch.data();
    Fill(s, 0xFF, RECORD_AREA_SIZE);
    Copy(s, current, RECORD_HEADER);
    DWORD out = RECORD_HEADER;
    for (p = RECORD_HEADER; NextRecord(current, p, tag, whole); p += whole) {
        if (tag == SICF_TAG) continue;
        Copy(s + out, current + p, whole);
        out += whole;
    }
    Copy(s + out, area + sicfAt, sicfSize);
    Copy(area, s, RECORD_AREA_SIZE);
    scratch.close();
    return true;
}

// Ends a plan that cannot go on: the flash session is closed, CMOS 0x6E keeps the mark of
// an update under way, FLUP_block_count the blocks not written.
DWORD StopPlan(const Stop &stop) {
    FlashEnd();
    SetStopMessage(stop);
    return FLUP_E_FLASH;
}

DWORD RunRegionPlan(BYTE *image) {
    const DWORD options = StoredOptions();
    const bool validation = ValidationPass();
    const bool selected = (options & FLUP_OPT_SELECTED_ONLY) != 0;
    Stop stop{0, false};

    PostCode(0xF0);
    FlashBegin();
    if (options & FLUP_OPT_CLEAR_NV) ClearNv();
    if (!selected && !validation) {
        if (!EraseRegion(kSecondBootRegion.offset, kSecondBootRegion.size, stop) ||
            !EraseRegion(kPlan[5].offset, kPlan[5].size, stop))
            return StopPlan(stop);
    }
    if (!(options & FLUP_OPT_REPLACE_BSA)) CarryOverBsa(image);
    WriteCmos(0x6E, 0x5A);

    for (DWORD i = 0; i < PLAN_STEPS; ++i) {
        const PlanStep &step = kPlan[i];
        bool selectedStep = false;
        if (i == 5) {
            selectedStep = !selected || (options & FLUP_OPT_CLEAR_NV);
        } else if (i == 6) {
            selectedStep = (!selected || (options & FLUP_OPT_REPLACE_BSA)) && Differs(step, image);
        } else {
            selectedStep = !selected && Differs(step, image);
        }
        if (selectedStep) {
            PostCode(step.postCode);
            int32_t blocks = 0, second = 0;
            if (!WriteRegion(step.offset, step.size, image + step.offset, false, blocks, stop)) return StopPlan(stop);
            if (i == 5) {
                PostCode(kSecondBootRegion.postCode);
                if (!WriteRegion(kSecondBootRegion.offset, kSecondBootRegion.size, image + kSecondBootRegion.offset, false,
                                 second, stop))
                    return StopPlan(stop);
            }
            if (validation) g_regionBlocks[i] = blocks + second;
        } else if (validation) {
            g_regionBlocks[i] = 0;
        } else if (i != 5) {
            FLUP_block_count -= g_regionBlocks[i];
        }
        if (selectedStep || i != 5) ReportProgress();
    }

    int32_t blocks = 0;
    if (options & FLUP_OPT_RECORD_BLOCK) {
        PostCode(0xFA);
        if (!WriteRegion(RECORD_BLOCK, RECORD_BLOCK_SIZE, image + RECORD_BLOCK, false, blocks, stop)) return StopPlan(stop);
    } else if (MergeSicf(image)) {
        PostCode(0xFE);
        if (!WriteRegion(RECORD_AREA_OFFSET, RECORD_AREA_SIZE, image + RECORD_AREA_OFFSET, true, blocks, stop))
            return StopPlan(stop);
    }
    if (!validation) FLUP_block_count = 0;

    FlashEnd();
    PostCode(0xFF);
    WriteCmos(0x6E, 0);

    SetMessage("BIOS update successfully completed. ");
    if (!validation && (options & FLUP_OPT_SET_FTM_FLAG)) {
        const BYTE one = 1;
        SetVariable(kFtmName, kFtmGuid, 7, 1, &one);
    }
    return FLUP_OK;
}

const int32_t *RegionBlocks() { return g_regionBlocks; }

void ResetPlanForTests() {
    for (int32_t &b : g_regionBlocks) b = 0;
}

}  // namespace flashkit
