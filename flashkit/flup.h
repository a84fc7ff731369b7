// The firmware update library's exported interface: the four functions, the data records
// that describe this build's board and firmware, the option bits, the caller identities
// and the status codes. One source builds flashkit32.dll and flashkit64.dll.
#pragma once

#include "platform/types.h"

// ---- status codes
constexpr DWORD FLUP_OK = 0;
constexpr DWORD FLUP_E_PROJECT_MISMATCH = 0x80000001;
constexpr DWORD FLUP_E_MODEL_MISMATCH = 0x80000002;
constexpr DWORD FLUP_E_CUSTOMER_MISMATCH = 0x80000004;
constexpr DWORD FLUP_E_OUTDATED = 0x80000005;
constexpr DWORD FLUP_E_LAYOUT_MISMATCH = 0x80000009;
constexpr DWORD FLUP_E_NO_BIOS_TAG = 0x80000010;
constexpr DWORD FLUP_E_DRIVER = 0x80000020;
constexpr DWORD FLUP_E_BUFFER_SIZE = 0x80000021;
constexpr DWORD FLUP_E_CALLER = 0x80000022;
constexpr DWORD FLUP_E_FORMAT = 0x80001000;
constexpr DWORD FLUP_E_SECURE_LOAD = 0x80001001;
constexpr DWORD FLUP_E_SECURITY = 0x80001002;
constexpr DWORD FLUP_E_FLASH = 0x80001003;
constexpr DWORD FLUP_E_BACKUP_POLICY = 0x80001004;

// ---- option bits
constexpr DWORD FLUP_OPT_VALIDATE_ONLY = 0x80000000;
constexpr DWORD FLUP_OPT_NO_IDENTITY_CHECK = 0x00000008;
constexpr DWORD FLUP_OPT_FORCE_FLASH = 0x00000010;
constexpr DWORD FLUP_OPT_SELECTED_ONLY = 0x00000100;
constexpr DWORD FLUP_OPT_RECORD_BLOCK = 0x00000400;
constexpr DWORD FLUP_OPT_CLEAR_NV = 0x00000800;
constexpr DWORD FLUP_OPT_REPLACE_BSA = 0x00001000;
constexpr DWORD FLUP_OPT_NO_LAYOUT_CHECK = 0x00002000;
constexpr DWORD FLUP_OPT_SET_FTM_FLAG = 0x00008000;

// ---- sizes of this build
constexpr DWORD FLUP_IMAGE_SIZE = 0x01800000;    // the 24 MiB firmware image
constexpr DWORD FLUP_HEADER_SIZE = 0x1000;       // capsule header
constexpr DWORD FLUP_CAPSULE_SIZE = 0x01801000;  // header plus image
constexpr DWORD FLUP_MESSAGE_SIZE = 128;

extern "C" {

// ---- exported data records (writable; the library reads only FLUP_caller_id and
// reads and writes only FLUP_block_count and FLUP_message)
extern char FLUP_mb[28];
extern char FLUP_customer[8];
extern char FLUP_major_version[4];
extern char FLUP_minor_version[4];
extern DWORD FLUP_flash_size;
extern char FLUP_date[12];
extern DWORD FLUP_caller_id;
extern char FLUP_Model_String[28];
extern DWORD FLUP_systemflag;
extern DWORD FLUP_pmbase;
extern DWORD FLUP_A_S5_Pkg;
extern DWORD FLUP_logo;
extern DWORD FLUP_product;
extern DWORD FLUP_boot_block_version;
extern DWORD FLUP_hardware_compatible_version;
extern int32_t FLUP_block_count;
extern char FLUP_message[FLUP_MESSAGE_SIZE];

// ---- exported functions
// Validation pass: capsule checks, loading into the firmware, block counting.
DWORD PLATFORM_STDCALL FLUP_check_bios_image(BYTE *capsule, ULONG_PTR callback, DWORD options);
// Update pass: verification, then (depending on the caller) the region-by-region update.
DWORD PLATFORM_STDCALL FLUP_update_bios_firmware(BYTE *capsule, ULONG_PTR callback, DWORD options);
// Does nothing; returns 1.
DWORD PLATFORM_STDCALL FLUP_check_bios_sw_version(void);
// Copies the 24 MiB firmware image into imageBuffer; *imageLength holds the buffer size
// on entry and FLUP_IMAGE_SIZE on success.
DWORD PLATFORM_STDCALL FLUP_get_bios_image(BYTE *imageBuffer, DWORD *imageLength);

}  // extern "C"
