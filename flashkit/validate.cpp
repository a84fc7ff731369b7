// Capsule and identity checks: secure-flash policy, capsule header and size, loading and
// verification by the firmware, the caller gate, and the running firmware's identity
// record and firmware-volume layout.
#include "flashkit/internal.h"
#include "flashkit/pass.h"

namespace flashkit {

namespace {

// {4A3CA68B-7723-48FB-803D-578CC1FEC44D} as stored.
const BYTE kCapsuleGuid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                               0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
constexpr DWORD kHeaderSizeField = 16;
constexpr DWORD kHeaderImageSizeField = 24;
constexpr DWORD kHeaderImageOffsetField = 28;

// Board identity of this build (compared against the running firmware's record).
const char kBoardModel[] = "KESTRA-ALPHA-Z999-MAX-NET-4";
const char kCustomer[] = "VEXA";
const char kProjectCode[5] = {'R', '7', '3', '0', '6'};

const char kBootMarker[9] = {'$', 'B', 'O', 'O', 'T', 'E', 'F', 'I', '$'};
constexpr DWORD kBootOutdated = 11;
constexpr DWORD kBootModel = 14;
constexpr DWORD kBootCustomer = 74;
constexpr DWORD kBootProject = 106;
constexpr DWORD kBootRecordSize = kBootProject + 5;

const DWORD kVolumeHeaders[] = {0x800000, 0x990000, 0x9D0000, 0x1700000, 0x14D0000};
constexpr DWORD kFvSignatureOffset = 0x28;
constexpr DWORD kFvSignature = 0x4856465F;  // "_FVH"

DWORD ImageOffset(const BYTE *capsule) {
    return static_cast<DWORD>(capsule[kHeaderImageOffsetField]) | static_cast<DWORD>(capsule[kHeaderImageOffsetField + 1]) << 8;
}

// The string at text equals constant up to and including its NUL.
bool SameString(const BYTE *text, const char *constant) {
    DWORD i = 0;
    for (; constant[i] != '\0'; ++i)
        if (text[i] != BYTE(constant[i])) return false;
    return text[i] == 0;
}

// Whether a byte of w is '$': a byte of w ^ "$$$$$$$$" is zero exactly then, and the
// subtraction borrows into the top bit of the lowest zero byte (bytes above it may show
// false hits, the word as a whole never does).
bool HasDollar(DWORD64 w) {
    const DWORD64 x = w ^ 0x2424242424242424ull;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

}  // namespace

int32_t FindBootRecord(const BYTE *top, DWORD size) {
    if (top == nullptr || size < kBootRecordSize) return -1;
    const DWORD end = size - kBootRecordSize + 1;  // the offsets a whole record fits at
    // Every '$' is compared, in order; eight bytes without one are passed over at once
    // (the search reads up to a MiB, and code-like bytes hold a '$' in every 256), and a
    // '$' is compared in full only when the eight bytes there are "$BOOTEFI" (a record
    // fits at every offset searched, so the word lies inside the window).
    DWORD64 prefix = 0;
    for (DWORD k = 0; k < 8; ++k) prefix |= static_cast<DWORD64>(static_cast<BYTE>(kBootMarker[k])) << (8 * k);
    for (DWORD i = 0; i < end;) {
        if (end - i >= 8 && !HasDollar(*reinterpret_cast<const AnyDword64 *>(top + i))) {
            i += 8;
            continue;
        }
        if (*reinterpret_cast<const AnyDword64 *>(top + i) == prefix && Equal(top + i, kBootMarker, sizeof kBootMarker))
            return static_cast<int32_t>(i);
        ++i;
    }
    return -1;
}

DWORD CheckCapsule(const PassContext &pass, BYTE *capsule, BYTE **image) {
    const DWORD options = pass.options;
    const bool validation = pass.validation;
    if (!SecureFlashOffered()) return FLUP_E_SECURITY;

    if (capsule == nullptr || !Equal(capsule, kCapsuleGuid, 16) || Le32(capsule + kHeaderSizeField) != FLUP_HEADER_SIZE ||
        ImageOffset(capsule) > FLUP_HEADER_SIZE) {
        SetMessage("The file format is not correct. Ensure that the filename extension is .CAP.");
        return FLUP_E_FORMAT;
    }
    const DWORD size = Le32(capsule + kHeaderImageSizeField);
    if (validation) ForgetValidatedCapsule();
    if (size != FLUP_CAPSULE_SIZE || (validation && !LoadCapsule(capsule, size))) {
        SetMessage("Failed to securely load BIOS.");
        return FLUP_E_SECURE_LOAD;
    }
    // The update pass writes from the caller's buffer, the firmware verifies the copy the
    // validation pass loaded: only the bytes validated (as handed in, or as that pass
    // prepared them) may be written, header and image offset included.
    if (!validation && !IsValidatedCapsule(capsule)) {
        SetMessage("Security verification failed.");
        return FLUP_E_SECURITY;
    }

    const DWORD id = CallerIdentity();
    bool verify = true;
    DWORD verifyOptions = options;
    if (options & FLUP_OPT_FORCE_FLASH) {
        verify = true;
    } else if (validation) {
        verify = ClassOne(FLUP_caller_id) && id != kCallerClassOneDeferring && id != kCallerDeferring &&
                 id != kCallerStrictDeferring;
    } else if (id == kCallerStrictDeferring) {
        verifyOptions = options | FLUP_OPT_FORCE_FLASH;
    }
    if (verify && !VerifyCapsule(verifyOptions, size)) {
        SetMessage("Security verification failed.");
        return FLUP_E_SECURITY;
    }
    *image = capsule + ImageOffset(capsule);
    return FLUP_OK;
}

bool FirmwareFlashes(const PassContext &pass) {
    if (pass.Has(FLUP_OPT_FORCE_FLASH) || pass.validation) return false;
    const DWORD id = CallerIdentity();
    return id == kCallerClassOneDeferring || id == kCallerDeferring || id == kCallerStrictDeferring ||
           !ClassOne(FLUP_caller_id);
}

bool CheckLayout(const PassContext &pass) {
    for (DWORD offset : kVolumeHeaders)
        if (Le32(pass.FlashWindow() + offset + kFvSignatureOffset) != kFvSignature) return false;
    return true;
}

DWORD CheckBoardIdentity(const PassContext &pass) {
    const DWORD options = pass.options;
    const int32_t at = FindBootRecord(pass.TopWindow(), kTopWindowSize);
    if (at < 0) return FLUP_E_NO_BIOS_TAG;
    const BYTE *record = pass.TopWindow() + at;
    const bool identity = (options & FLUP_OPT_NO_IDENTITY_CHECK) == 0;
    if (identity) {
        if (!Equal(record + kBootProject, kProjectCode, sizeof kProjectCode)) return FLUP_E_PROJECT_MISMATCH;
        if (!SameString(record + kBootModel, kBoardModel)) return FLUP_E_MODEL_MISMATCH;
        if (!SameString(record + kBootCustomer, kCustomer)) return FLUP_E_CUSTOMER_MISMATCH;
        if ((options & FLUP_OPT_SELECTED_ONLY) && !(options & FLUP_OPT_NO_LAYOUT_CHECK) && !CheckLayout(pass))
            return FLUP_E_LAYOUT_MISMATCH;
    }
    SetMessage("Image outdated. ");
    if (identity && record[kBootOutdated] != 0) return FLUP_E_OUTDATED;
    return FLUP_OK;
}

}  // namespace flashkit
