// The exported data records and functions of the update library, and the call state
// they share with the transport, the checks and the region plan.
#include "flashkit/flup.h"
#include "flashkit/internal.h"

extern "C" {

char FLUP_mb[28] = "KESTRA-ALPHA-Z999-MAX-NET-4";
char FLUP_customer[8] = "VEXA";
char FLUP_major_version[4] = "08";
char FLUP_minor_version[4] = "07";
DWORD FLUP_flash_size = 0x01800000;
char FLUP_date[12] = "12/03/2021";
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
DWORD g_options = 0;
ULONG_PTR g_callback = 0;

// Caller identities that FLUP_check_bios_image accepts besides class 1.
bool AcceptedCaller(DWORD id) {
    const DWORD low = id & 0xFFFF;
    return ClassOne(id) || low == 0x0200 || low == 0x0202 || low == 0x2101 || low == 0x0300;
}
}  // namespace

DWORD StoredOptions() { return g_options; }
ULONG_PTR StoredCallback() { return g_callback; }
void StoreCall(DWORD options, ULONG_PTR callback) {
    g_options = options;
    g_callback = callback;
}

void Copy(void *to, const void *from, DWORD n) { __builtin_memcpy(to, from, n); }
void Fill(void *to, BYTE value, DWORD n) { __builtin_memset(to, value, n); }
bool Equal(const void *a, const void *b, DWORD n) { return __builtin_memcmp(a, b, n) == 0; }

void Put32(BYTE *p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

void SetMessage(const char *text) {
    DWORD i = 0;
    for (; i + 1 < FLUP_MESSAGE_SIZE && text[i] != '\0'; ++i) FLUP_message[i] = text[i];
    FLUP_message[i] = '\0';
}

void ResetCallState() {
    g_options = 0;
    g_callback = 0;
}

}  // namespace flashkit

using namespace flashkit;

extern "C" {

DWORD IB_STDCALL FLUP_check_bios_image(BYTE *capsule, ULONG_PTR callback, DWORD options) {
    FLUP_block_count = 0;
    if (!AcceptedCaller(FLUP_caller_id)) return FLUP_E_CALLER;
    DWORD status = FLUP_update_bios_firmware(capsule, callback, options | FLUP_OPT_VALIDATE_ONLY);
    if (status == FLUP_OK) SetMessage("Image validation sucessfully completed. ");
    return status;
}

DWORD IB_STDCALL FLUP_update_bios_firmware(BYTE *capsule, ULONG_PTR callback, DWORD options) {
    StoreCall(FLUP_caller_id != 0 ? options : 0, callback);
    DWORD status = OpenFlashContext();
    if (status != FLUP_OK) return status;

    SetMessage("Image integrity check failed.");
    BYTE *image = nullptr;
    status = CheckCapsule(capsule, &image);
    if (status == FLUP_OK && !FirmwareFlashes()) {
        status = CheckBoardIdentity();
        if (status == FLUP_OK) status = RunRegionPlan(image);
    }
    if (status == FLUP_OK && ValidationPass()) {
        const DWORD at = static_cast<DWORD>(image - capsule);
        const DWORD changed[2][2] = {{at + BSA_REGION, BSA_REGION_SIZE}, {at + RECORD_AREA_OFFSET, RECORD_AREA_SIZE}};
        NoteValidatedCapsule(capsule, changed);
    }
    CloseFlashContext();
    return status;
}

DWORD IB_STDCALL FLUP_check_bios_sw_version(void) { return 1; }

}  // extern "C"
