// The exported data records and functions of the update library. Each exported call
// builds the context of its pass on its stack and hands it down; the options word and the
// callback of the last update or validation call are the library's one record of a call
// (the read-back runs under them).
#include "flashkit/flup.h"
#include "flashkit/internal.h"
#include "flashkit/pass.h"

extern "C" {

// The text is 27 characters, so with its terminating zero it fills the array exactly; a longer one
// does not compile.
char FLUP_mb[28] = "KESTRA-ALPHA-Z999-MAX-NET-4";
char FLUP_customer[8] = "VEXA";
char FLUP_major_version[4] = "08";
char FLUP_minor_version[4] = "07";
DWORD FLUP_flash_size = 0x01800000;
char FLUP_date[12] = "12/03/2021";
// The caller sets this before a check. The low word of the initial value, 0xFFFF, is not among
// those AcceptedCaller lists.
DWORD FLUP_caller_id = 0xFFFFFFFF;
char FLUP_Model_String[28] = "KESTRA ALPHA Z999-MAX NET 4";
DWORD FLUP_systemflag = 6;
DWORD FLUP_pmbase = 0x1800;
DWORD FLUP_A_S5_Pkg = 7;
DWORD FLUP_logo = 1;
DWORD FLUP_product = 0;
DWORD FLUP_boot_block_version = 0;
DWORD FLUP_hardware_compatible_version = 0;
int32_t FLUP_block_count = 0;
char FLUP_message[FLUP_MESSAGE_SIZE] = "";

}  // extern "C"

namespace flashkit {

namespace {

// The options word and callback the last update or validation call stored.
struct LastCall {
    DWORD options = 0;
    ULONG_PTR callback = 0;
};
LastCall gLastCall;

// Caller identities that FLUP_check_bios_image accepts besides class 1.
bool AcceptedCaller(DWORD id) {
    const DWORD low = id & 0xFFFF;
    return ClassOne(id) || low == kCallerDeferring || low == kCallerDeferringAlt || low == kCallerDeferringService ||
           low == kCallerStrictDeferring;
}

}  // namespace

void Copy(void *to, const void *from, DWORD n) { __builtin_memcpy(to, from, n); }
void Fill(void *to, BYTE value, DWORD n) { __builtin_memset(to, value, n); }
bool Equal(const void *a, const void *b, DWORD n) { return __builtin_memcmp(a, b, n) == 0; }

// Cuts text to FLUP_MESSAGE_SIZE - 1 characters, which keeps room for the terminating zero; text
// must not be null.
void SetMessage(const char *text) {
    DWORD i = 0;
    for (; i + 1 < FLUP_MESSAGE_SIZE && text[i] != '\0'; ++i) FLUP_message[i] = text[i];
    FLUP_message[i] = '\0';
}

void ResetCallState() { gLastCall = LastCall{}; }

}  // namespace flashkit

using namespace flashkit;

extern "C" {

DWORD PLATFORM_STDCALL FLUP_check_bios_image(BYTE *capsule, ULONG_PTR callback, DWORD options) {
    ClearBlockCount();
    if (!AcceptedCaller(FLUP_caller_id)) return FLUP_E_CALLER;
    DWORD status = FLUP_update_bios_firmware(capsule, callback, options | FLUP_OPT_VALIDATE_ONLY);
    if (status == FLUP_OK) SetMessage("Image validation sucessfully completed. ");
    return status;
}

DWORD PLATFORM_STDCALL FLUP_update_bios_firmware(BYTE *capsule, ULONG_PTR callback, DWORD options) {
    gLastCall = {FLUP_caller_id != 0 ? options : 0, callback};
    FlashContext context;
    DWORD status = OpenFlashContext(context);
    if (status != FLUP_OK) return status;
    PassContext pass(gLastCall.options, gLastCall.callback, context);

    SetMessage("Image integrity check failed.");
    BYTE *image = nullptr;
    status = CheckCapsule(pass, capsule, &image);
    if (status == FLUP_OK && !FirmwareFlashes(pass)) {
        status = CheckBoardIdentity(pass);
        if (status == FLUP_OK) status = RunRegionPlan(pass, image);
    }
    if (status == FLUP_OK && pass.validation) {
        const DWORD at = static_cast<DWORD>(image - capsule);
        const DWORD changed[2][2] = {{at + kBsaRegion, kBsaRegionSize}, {at + kRecordAreaOffset, kRecordAreaSize}};
        NoteValidatedCapsule(capsule, changed);
    }
    CloseFlashContext(context);
    return status;
}

DWORD PLATFORM_STDCALL FLUP_check_bios_sw_version(void) { return 1; }

// Reads the image back through the flash window; begin and end run under the options the
// last update or validation call stored (after a validation pass: no command, only the
// CMOS write of the end).
DWORD PLATFORM_STDCALL FLUP_get_bios_image(BYTE *imageBuffer, DWORD *imageLength) {
    SetMessage("Incorrect bios size in DMI.");
    if (imageBuffer == nullptr || imageLength == nullptr || *imageLength < FLUP_IMAGE_SIZE) return FLUP_E_BUFFER_SIZE;
    FlashContext context;
    if (OpenFlashContext(context) != FLUP_OK) return FLUP_E_DRIVER;
    if (SecureFlashOffered()) {
        SetMessage("BIOS backup is not supported due to security policy.");
        CloseFlashContext(context);
        return FLUP_E_BACKUP_POLICY;
    }
    PassContext pass(gLastCall.options, gLastCall.callback, context);
    pass.transport.Begin();
    Copy(imageBuffer, pass.FlashWindow(), FLUP_IMAGE_SIZE);
    *imageLength = FLUP_IMAGE_SIZE;
    FlashEnd(pass);
    CloseFlashContext(context);
    SetMessage("Image read successfully completed.");
    return FLUP_OK;
}

}  // extern "C"
