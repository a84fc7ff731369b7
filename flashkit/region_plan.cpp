// The region update plan: prepares the new image in the caller's capsule buffer (BSA_
// carry-over, SICF record merge), then erases and writes, in 4 KiB blocks, the regions
// the options select and whose content differs from the flash.
#include "flashkit/internal.h"
#include "flashkit/pass.h"
#include "flashkit/plan.h"

namespace flashkit {

namespace {

int32_t gRegionBlocks[kPlanSteps];

constexpr DWORD kRecordBlock = 0x860000;
constexpr DWORD kRecordBlockSize = 0x10000;
constexpr DWORD kSicfTag = 0x46434953;  // "SICF"
constexpr DWORD kEndTag = 0xFFFFFFFF;
constexpr DWORD kRecordHeader = 8;

// Every change of FLUP_block_count is made here: the validation pass counts the blocks
// up, the update pass counts them down as it writes or skips them.
void CountBlocks(int32_t n) { FLUP_block_count += n; }

// {4034591C-48EA-4CDC-864F-E7CB61CFD0F2} as stored.
const BYTE kFtmGuid[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                           0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};
const char16_t kFtmName[] = u"FTMActiveFlag";

// The current flash bytes at a flash offset: the top MiB through the top window.
const BYTE *Current(const PassContext &pass, DWORD offset) {
    return offset >= kTopWindowFlashOffset ? pass.TopWindow() + (offset - kTopWindowFlashOffset)
                                           : pass.FlashWindow() + offset;
}

// The dry run takes every region as changed (it counts what an update may write).
bool Differs(const PassContext &pass, const PlanStep &step, const BYTE *image) {
    if (pass.validation) return true;
    return !Equal(image + step.offset, Current(pass, step.offset), step.compare);
}

// Where a region write stopped: the block whose erase failed twice, or whose bytes still
// differ after their rewrite.
struct Stop {
    DWORD offset;
    bool erase;
};

// An erase the firmware refused (or never answered) is tried once more; nothing is
// written into a block whose erase failed.
bool EraseTwice(FlashTransport &transport, DWORD offset, DWORD length) {
    return transport.Erase(offset, length) || transport.Erase(offset, length);
}

// One block written, counted (up in the dry run, down in the update pass) first, so that
// the progress report of the write shows the count with it.
void WriteCounted(const PassContext &pass, DWORD offset, DWORD length, const BYTE *data, bool recordRegion) {
    CountBlocks(pass.validation ? 1 : -1);
    pass.transport.Write(offset, length, data, recordRegion);  // the read-back judges it
}

DWORD PieceLength(DWORD size, DWORD at) { return size - at < kBlockSize ? size - at : kBlockSize; }

// Blocks [from, size) of a region that the first loop counted as written, read back:
// each that does not hold the new image is counted back as not written. The dry run
// wrote nothing and reads nothing back.
void CountBackUnwritten(const PassContext &pass, DWORD offset, DWORD size, DWORD from, DWORD to, const BYTE *data) {
    if (pass.validation) return;
    const BYTE *flash = pass.FlashWindow();
    for (DWORD at = from; at < to; at += kBlockSize)
        if (!Equal(flash + offset + at, data + at, PieceLength(size, at))) CountBlocks(1);
}

// Erases and writes a region block by block (the last piece shorter when size is not a
// multiple of 4 KiB), then reads it back through the flash window: a block that differs
// from the new image is erased and written once more, and must then hold it. Counts
// the blocks into blocks; false with stop at the first block that cannot be had.
bool WriteRegion(const PassContext &pass, DWORD offset, DWORD size, const BYTE *data, bool recordRegion, int32_t &blocks,
                 Stop &stop) {
    blocks = 0;
    for (DWORD at = 0; at < size; at += kBlockSize, ++blocks) {
        const DWORD length = PieceLength(size, at);
        if (!EraseTwice(pass.transport, offset + at, length)) {
            CountBackUnwritten(pass, offset, size, 0, at, data);  // a write before it may have failed
            stop = {offset + at, true};
            return false;
        }
        WriteCounted(pass, offset + at, length, data + at, recordRegion);
    }
    if (pass.validation) return true;  // the dry run changed nothing to read back
    const BYTE *flash = pass.FlashWindow();
    for (DWORD at = 0; at < size; at += kBlockSize) {
        const DWORD length = PieceLength(size, at);
        if (Equal(flash + offset + at, data + at, length)) continue;
        CountBlocks(1);  // the block is to be written again
        const bool erased = EraseTwice(pass.transport, offset + at, length);
        if (erased) WriteCounted(pass, offset + at, length, data + at, recordRegion);
        if (!erased || !Equal(flash + offset + at, data + at, length)) {
            if (erased) CountBlocks(1);  // counted as written, but it is not
            // The blocks after it were counted as written but are not read back yet.
            CountBackUnwritten(pass, offset, size, at + kBlockSize, size, data);
            stop = {offset + at, !erased};
            return false;
        }
    }
    return true;
}

bool EraseRegion(const PassContext &pass, const PlanStep &region, Stop &stop) {
    for (DWORD at = 0; at < region.size; at += kBlockSize) {
        if (!EraseTwice(pass.transport, region.offset + at, PieceLength(region.size, at))) {
            stop = {region.offset + at, true};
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
bool FindBsa(const BYTE *region, DWORD size, DWORD &at, DWORD &length) {
    for (DWORD i = 0; i + 4 <= size; ++i) {
        if (region[i] == 'B' && region[i + 1] == 'S' && region[i + 2] == 'A' && region[i + 3] == '_') {
            if (i + 8 > size) return false;
            at = i;
            length = Le32(region + i + 4);
            return static_cast<DWORD64>(i) + 8 + length <= size;
        }
    }
    return false;
}

}  // namespace

bool NextRecord(const BYTE *area, DWORD &position, DWORD &tag, DWORD &whole) {
    if (static_cast<DWORD64>(position) + kRecordHeader > kRecordAreaSize) return false;
    tag = Le32(area + position);
    if (tag == kEndTag) return false;
    const DWORD64 padded = (static_cast<DWORD64>(Le32(area + position + 4)) + 3) & ~static_cast<DWORD64>(3);
    const DWORD64 size = kRecordHeader + padded;
    if (position + size > kRecordAreaSize) return false;
    whole = static_cast<DWORD>(size);
    return true;
}

bool CarryOverBsa(const PassContext &pass, BYTE *image) {
    const BYTE *flash = pass.FlashWindow() + kBsaRegion;
    BYTE *region = image + kBsaRegion;
    DWORD cur = 0, curLength = 0, neu = 0, newLength = 0;
    if (!FindBsa(flash, kBsaRegionSize, cur, curLength) || !FindBsa(region, kBsaRegionSize, neu, newLength) ||
        curLength != newLength)
        return false;
    Copy(region + neu + 8, flash + cur + 8, curLength);
    return true;
}

bool MergeSicf(const PassContext &pass, BYTE *image) {
    BYTE *area = image + kRecordAreaOffset;
    const BYTE *current = pass.FlashWindow() + kRecordAreaOffset;

    DWORD p = kRecordHeader, tag = 0, whole = 0, sicfAt = 0, sicfSize = 0;
    bool found = false;
    for (; NextRecord(area, p, tag, whole); p += whole) {
        if (tag == kSicfTag) {
            sicfAt = p;
            sicfSize = whole;
            found = true;
            break;
        }
    }
    if (!found) return false;

    // The kept records and the new SICF record must fit the area.
    DWORD64 needed = kRecordHeader + sicfSize;
    for (p = kRecordHeader; NextRecord(current, p, tag, whole); p += whole)
        if (tag != kSicfTag) needed += whole;
    if (needed > kRecordAreaSize) return false;

    Buffer scratch;
    if (!scratch.Open(false, 0, kRecordAreaSize)) return false;
    BYTE *s = scratch.Bytes();
    Fill(s, 0xFF, kRecordAreaSize);
    Copy(s, current, kRecordHeader);
    DWORD out = kRecordHeader;
    for (p = kRecordHeader; NextRecord(current, p, tag, whole); p += whole) {
        if (tag == kSicfTag) continue;
        Copy(s + out, current + p, whole);
        out += whole;
    }
    Copy(s + out, area + sicfAt, sicfSize);
    Copy(area, s, kRecordAreaSize);
    scratch.Close();
    return true;
}

// Ends a plan that cannot go on: the flash session is closed, CMOS 0x6E keeps the mark of
// an update under way, FLUP_block_count the blocks not written.
DWORD StopPlan(PassContext &pass, const Stop &stop) {
    FlashEnd(pass);
    SetStopMessage(stop);
    return FLUP_E_FLASH;
}

void ClearBlockCount() { FLUP_block_count = 0; }

bool StepSelected(const PlanStep &step, DWORD options) {
    return (options & FLUP_OPT_SELECTED_ONLY) == 0 || (options & step.selectedBy) != 0;
}

DWORD RunRegionPlan(PassContext &pass, BYTE *image) {
    const bool selectedOnly = pass.Has(FLUP_OPT_SELECTED_ONLY);
    Stop stop{0, false};

    PostCode(0xF0);
    pass.transport.Begin();
    if (pass.Has(FLUP_OPT_CLEAR_NV)) pass.transport.ClearNv();
    if (!selectedOnly) {
        for (const PlanStep &step : kPlan) {
            if (!step.erasedFirst) continue;
            if ((step.then != nullptr && !EraseRegion(pass, *step.then, stop)) || !EraseRegion(pass, step, stop))
                return StopPlan(pass, stop);
        }
    }
    for (const PlanStep &step : kPlan)
        if (step.carriedOver && !pass.Has(step.selectedBy)) CarryOverBsa(pass, image);
    WriteCmos(0x6E, 0x5A);

    for (DWORD i = 0; i < kPlanSteps; ++i) {
        const PlanStep &step = kPlan[i];
        const bool chosen = StepSelected(step, pass.options) && (step.compare == 0 || Differs(pass, step, image));
        if (chosen) {
            int32_t blocks = 0;
            for (const PlanStep *region = &step; region != nullptr; region = region->then) {
                PostCode(region->postCode);
                int32_t regionBlocks = 0;
                if (!WriteRegion(pass, region->offset, region->size, image + region->offset, false, regionBlocks, stop))
                    return StopPlan(pass, stop);
                blocks += regionBlocks;
            }
            if (pass.validation) gRegionBlocks[i] = blocks;
        } else if (pass.validation) {
            gRegionBlocks[i] = 0;
        } else if (!step.quietWhenSkipped) {
            CountBlocks(-gRegionBlocks[i]);
        }
        if (chosen || !step.quietWhenSkipped) ReportProgress(pass.callback);
    }

    int32_t blocks = 0;
    if (pass.Has(FLUP_OPT_RECORD_BLOCK)) {
        PostCode(0xFA);
        if (!WriteRegion(pass, kRecordBlock, kRecordBlockSize, image + kRecordBlock, false, blocks, stop))
            return StopPlan(pass, stop);
    } else if (MergeSicf(pass, image)) {
        PostCode(0xFE);
        if (!WriteRegion(pass, kRecordAreaOffset, kRecordAreaSize, image + kRecordAreaOffset, true, blocks, stop))
            return StopPlan(pass, stop);
    }
    if (!pass.validation) ClearBlockCount();

    FlashEnd(pass);
    PostCode(0xFF);
    WriteCmos(0x6E, 0);

    SetMessage("BIOS update successfully completed. ");
    if (!pass.validation && pass.Has(FLUP_OPT_SET_FTM_FLAG)) {
        const BYTE one = 1;
        SetVariable(kFtmName, kFtmGuid, 7, 1, &one);
    }
    return FLUP_OK;
}

const int32_t *RegionBlocks() { return gRegionBlocks; }

void ResetPlanForTests() {
    for (int32_t &b : gRegionBlocks) b = 0;
}

}  // namespace flashkit
