/*
 * Lets C callers prepare and observe the simulated flash parts of the current board, looked up on
 * each call. The functions that fill a buffer return the full count or length however little they
 * copied, so a caller can pass a null buffer to learn the size and then call again.
 */
#include "sim/firmware/flash_api.h"

#include <cstring>
#include <string>

#include "sim/devices/flash_chip.h"
#include "sim/firmware/flash_firmware.h"

namespace {
sim::FlashParts *Parts() { return sim::FlashPartsOf(*sim::CurrentBoard()); }
}  // namespace

extern "C" {

BOOL PLATFORM_STDCALL Sim_FlashSetSecure(BOOL offered) {
    sim::FlashParts *p = Parts();
    if (!p) return FALSE;
    p->firmware.SetSecureFlash(offered != FALSE);
    return TRUE;
}

BOOL PLATFORM_STDCALL Sim_FlashLoad(const void *image, DWORD size) {
    sim::FlashParts *p = Parts();
    // Load receives only a pointer, so the size has to match the chip exactly before the call.
    if (!p || !image || size != sim::FlashChip::kSize) return FALSE;
    p->chip.Load(static_cast<const uint8_t *>(image));
    return TRUE;
}

DWORD PLATFORM_STDCALL Sim_PostCodes(BYTE *buffer, DWORD size) {
    sim::FlashParts *p = Parts();
    if (!p) return 0;
    const auto &h = p->post.History();
    for (DWORD i = 0; buffer && i < size && i < h.size(); ++i) buffer[i] = h[i];
    return static_cast<DWORD>(h.size());
}

BYTE PLATFORM_STDCALL Sim_CmosRead(BYTE index) {
    sim::FlashParts *p = Parts();
    // 0xFF is also a possible register value, so it does not prove that the parts are absent.
    return p ? p->cmos.Reg(index) : 0xFF;
}

DWORD PLATFORM_STDCALL Sim_FlashCommands(DWORD *failed) {
    sim::FlashParts *p = Parts();
    if (!p) return 0;
    DWORD bad = 0;
    // A nonzero status counts as a failure; the comparison adds 1 or 0.
    for (const auto &c : p->firmware.Commands()) bad += c.status != 0;
    if (failed) *failed = bad;
    return static_cast<DWORD>(p->firmware.Commands().size());
}

DWORD PLATFORM_STDCALL Sim_FlashCommandTexts(char *buffer, DWORD size) {
    sim::FlashParts *p = Parts();
    if (!p) return 0;
    std::string text;
    for (const auto &c : p->firmware.Commands()) text += c.Text() + "\n";
    if (buffer && size > 0) {
        // One byte is kept for the NUL: 10 characters into an 8-byte buffer copy 7 and still
        // return 10. The returned length leaves out the NUL, so a buffer for the whole text needs
        // one byte more.
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return static_cast<DWORD>(text.size());
}

DWORD PLATFORM_STDCALL Sim_FlashVerifies(BYTE *methods, DWORD size) {
    sim::FlashParts *p = Parts();
    if (!p) return 0;
    const auto &v = p->firmware.Verifies();
    for (DWORD i = 0; methods && i < size && i < v.size(); ++i) methods[i] = v[i].method;
    return static_cast<DWORD>(v.size());
}

BOOL PLATFORM_STDCALL Sim_FlashFailBlock(DWORD offset, BOOL erase) {
    sim::FlashParts *p = Parts();
    if (!p) return FALSE;
    if (erase) p->chip.FailErase(offset);
    else p->chip.FailProgram(offset);
    return TRUE;
}

BOOL PLATFORM_STDCALL Sim_FlashHealBlock(DWORD offset, BOOL erase) {
    sim::FlashParts *p = Parts();
    if (!p) return FALSE;
    if (erase) p->chip.FailErase(offset, false);
    else p->chip.FailProgram(offset, false);
    return TRUE;
}

}  // extern "C"
