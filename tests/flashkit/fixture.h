// Shared fixture of the update-library tests: a fresh standard board (its flash holds the
// standard image of version 1), the library back in its just-loaded state, a capsule of
// version 2 (different in every region) and a class-1 caller.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flashkit/flup.h"
#include "flashkit/internal.h"
#include "sim/firmware/capsule_image.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/flash_firmware.h"
#include "sim/testing.h"

namespace fktest {

// Images are 24 MiB: build each version, and its sealed capsule, once per test program.
const std::vector<uint8_t> &Image(uint8_t version);
const std::vector<uint8_t> &Capsule(uint8_t version);

// The 24 MiB buffers of a test come from a pool the test program keeps: a fresh one costs
// more (page faults, sanitizer bookkeeping) than most tests that use it. Each call hands
// out another buffer of the running test, of exactly `size` bytes: zeroed, or a copy.
std::vector<uint8_t> &TestBuffer(size_t size);
std::vector<uint8_t> &CopyOf(const std::vector<uint8_t> &bytes);
void ReturnTestBuffers();  // the buffers of the last test are free again

class FlashkitTest : public sim::BoardTest {
protected:
    FlashkitTest() {
        ReturnTestBuffers();
        flashkit::ResetForTests();
        parts = sim::FlashPartsOf(board);
        firmware = &parts->firmware;
        FLUP_caller_id = 0x0100;
        board.SetLogging(false);  // tests that look at the call order switch it on
    }

    // After every call only what the library keeps for the process is open: with the
    // firmware's records the "QFLB" search (FADT buffer, DSDT, record) and the secure-flash
    // buffers; without them the four secure-flash buffers it allocated.
    void ExpectOnlyProcessResources(bool records = true) const {
        EXPECT_EQ(board.OpenMappings(), records ? 8u : 4u) << sim::DescribeOpenResources(board);
        EXPECT_EQ(board.OpenAllocations(), records ? 1u : 4u);
        for (const auto &m : board.OpenMappingList()) {
            EXPECT_NE(m.phys, sim::FlashChip::kWindowBase) << "flash window left open";
            EXPECT_NE(m.phys, sim::FlashChip::kTopWindowBase) << "top window left open";
        }
    }

    // A new board and a library in its just-loaded state, for tests that try several
    // boards in one case; with or without the firmware's buffer records.
    void FreshBoard(bool records) {
        Rebuild(sim::BoardProfile{});
        parts = sim::FlashPartsOf(board);
        firmware = &parts->firmware;
        firmware->PublishRecords(records);
        flashkit::ResetForTests();
        FLUP_caller_id = 0x0100;
        board.SetLogging(false);
    }

    // A copy to change, a buffer of the test.
    std::vector<uint8_t> &CapsuleOf(uint8_t version) const { return CopyOf(Capsule(version)); }
    std::vector<uint8_t> &CapsuleOf(const std::vector<uint8_t> &image) const {
        std::vector<uint8_t> &capsule = TestBuffer(sim::kCapsuleSize);
        sim::MakeCapsule(image, capsule);
        return capsule;
    }

    DWORD Check(std::vector<uint8_t> &capsule, DWORD options = 0, ULONG_PTR callback = 0) {
        return FLUP_check_bios_image(capsule.data(), callback, options);
    }
    DWORD Update(std::vector<uint8_t> &capsule, DWORD options = 0, ULONG_PTR callback = 0) {
        return FLUP_update_bios_firmware(capsule.data(), callback, options);
    }
    // Validation pass, then update pass, as a front end does it.
    DWORD CheckAndUpdate(std::vector<uint8_t> &capsule, DWORD options = 0, ULONG_PTR callback = 0) {
        DWORD st = Check(capsule, options, callback);
        return st != FLUP_OK ? st : Update(capsule, options, callback);
    }

    const uint8_t *Flash() const { return parts->chip.Data(); }
    std::string Message() const { return FLUP_message; }
    // Flash commands as texts, in order.
    std::vector<std::string> CommandTexts() const {
        std::vector<std::string> out;
        for (const auto &c : firmware->Commands()) out.push_back(c.Text());
        return out;
    }
    // The flash blocks whose bytes differ from those of `image`.
    static std::vector<uint32_t> DifferingBlocks(const uint8_t *a, const uint8_t *b, uint32_t from = 0,
                                                 uint32_t to = sim::kImageSize) {
        std::vector<uint32_t> out;
        for (uint32_t off = from; off < to; off += 0x1000)
            if (std::memcmp(a + off, b + off, 0x1000) != 0) out.push_back(off);
        return out;
    }

    sim::FlashParts *parts = nullptr;
    sim::FlashFirmware *firmware = nullptr;
};

}  // namespace fktest
