// Firmware images and capsule files of this board, as the simulated firmware checks them
// and as the capsule tool and the tests build them.
//
// Capsule: a 4 KiB header, then the 24 MiB image at the header's image offset.
//   0   16 bytes  capsule GUID {4A3CA68B-7723-48FB-803D-578CC1FEC44D}
//   16  u32       header size (0x1000)
//   20  u32       flags (0)
//   24  u32       capsule image size (0x1801000)
//   28  u16       image offset (0x1000)
//   32  4 bytes   "QINT": integrity value follows (spare area of the header)
//   36  u64       integrity value of the 24 MiB image (CapsuleIntegrity)
// The firmware's verification recomputes the integrity value over the loaded image.
//
// Image: the running firmware's layout (firmware-volume headers, the "$BOOTEFI$"
// identity record in the top MiB, a BSA_ block in 0x990000-0x9CFFFF, the record area
// at 0x864000 with SICF and other records).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t kImageSize = 0x1800000;
constexpr uint32_t kCapsuleHeaderSize = 0x1000;
constexpr uint32_t kCapsuleSize = 0x1801000;
constexpr uint32_t kIntegrityTagOffset = 32;
constexpr uint32_t kIntegrityValueOffset = 36;
extern const std::array<uint8_t, 16> kCapsuleGuid;

constexpr uint32_t kRecordAreaOffset = 0x864000;
constexpr uint32_t kRecordAreaSize = 0x4000;
constexpr uint32_t kBsaRegionOffset = 0x990000;
constexpr uint32_t kBsaRegionSize = 0x40000;
constexpr uint32_t kDefaultBootRecordOffset = 0x17F0000;  // inside the top MiB
extern const uint32_t kVolumeHeaderOffsets[5];            // "_FVH" at +0x28 of each

// Integrity value of an image: every byte except the BSA_ region and the record area,
// which the updater prepares from the running firmware after signing.
uint64_t CapsuleIntegrity(const uint8_t *image);
// The parts of an image the integrity value covers, in offset order.
struct ImageRange {
    uint32_t offset, size;
};
inline constexpr ImageRange kIntegrityRanges[3] = {
    {0, kRecordAreaOffset},
    {kRecordAreaOffset + kRecordAreaSize, kBsaRegionOffset - (kRecordAreaOffset + kRecordAreaSize)},
    {kBsaRegionOffset + kBsaRegionSize, kImageSize - (kBsaRegionOffset + kBsaRegionSize)},
};

// Standard image: every region filled with a pattern of `version` (two versions differ
// in every region), firmware-volume headers, the identity record, a BSA_ block and a
// record area {header, "AAAA", "SICF", "BBBB"}.
std::vector<uint8_t> MakeImage(uint8_t version);
// The version pattern and firmware-volume headers only, written into kImageSize bytes.
void WriteImage(uint8_t *out, uint8_t version);

struct BootRecord {
    uint32_t offset = kDefaultBootRecordOffset;  // flash offset of "$BOOTEFI$"
    uint8_t outdated = 0;
    uint16_t version = 1;  // u16 at +12: the image's version (MakeImage's `version`)
    std::string model = "KESTRA-ALPHA-Z999-MAX-NET-4";
    std::string customer = "VEXA";
    std::string project = "R7306";  // 5 bytes used
};
// Writes the 111-byte record (bytes past the image are cut).
void PutBootRecord(std::vector<uint8_t> &image, const BootRecord &record);
// The first "$BOOTEFI$" record of an image's top MiB whose 111 bytes lie in the image;
// false when there is none. The strings end at their NUL or their field's end.
bool ReadBootRecord(const uint8_t *image, BootRecord &record);
// Whether a record names this board: project code and model as the simulated board's
// (the defaults above), compared as the update library compares them.
bool IsThisBoard(const BootRecord &record);
// Removes every "$BOOTEFI$" marker in the top MiB.
void RemoveBootRecords(std::vector<uint8_t> &image);

// BSA_ block at region offset `at` (0 ... 0x3FFFF): "BSA_", u32 length, data.
void PutBsa(std::vector<uint8_t> &image, uint32_t at, uint32_t length, const std::vector<uint8_t> &data);

struct Record {
    uint32_t tag;                 // little-endian word of the four tag bytes
    uint32_t length;              // length field as written
    std::vector<uint8_t> data;    // data bytes (written padded with 0 to a multiple of 4)
    bool operator==(const Record &) const = default;
};
constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}
Record MakeRecord(const char (&tag)[5], const std::string &data);
// Writes the record area: 8-byte header, the records packed, the rest 0xFF.
void PutRecordArea(std::vector<uint8_t> &image, const std::array<uint8_t, 8> &header, const std::vector<Record> &records);
// The record list of an area as the firmware reads it (stops at 0xFFFFFFFF or a record
// that leaves the area).
std::vector<Record> ReadRecords(const uint8_t *area);

// Capsule around an image (header as above); imageOffset other than 0x1000 moves the
// image and the file grows to hold it.
std::vector<uint8_t> MakeCapsule(const std::vector<uint8_t> &image, uint16_t imageOffset = kCapsuleHeaderSize);
// The same into `out` (its memory is reused when it is already large enough).
void MakeCapsule(const std::vector<uint8_t> &image, std::vector<uint8_t> &out, uint16_t imageOffset = kCapsuleHeaderSize);

// Writes the header (and integrity value) of a capsule whose image is already in place
// at imageOffset.
void SealCapsule(std::vector<uint8_t> &capsule, uint16_t imageOffset = kCapsuleHeaderSize);

struct CapsuleInfo {
    bool guidOk = false;
    uint32_t headerSize = 0, flags = 0, capsuleSize = 0;
    uint16_t imageOffset = 0;
    bool hasIntegrity = false;
    uint64_t integrity = 0;
};
// Fields of a capsule header; false when fewer than 44 bytes.
bool ReadCapsuleHeader(const uint8_t *data, size_t size, CapsuleInfo &info);

std::string GuidString(const uint8_t *guid16);

// The checks a capsule passes before it can be written, in the order the update library
// and the firmware's verification make them: the header (GUID, header size, image offset
// inside the header), the capsule size, then the firmware's verification (the integrity
// value, the image's identity record). failed is the first step that fails ("" for
// none), why says what it found.
struct CapsuleVerdict {
    std::string failed;  // "header", "size", "integrity", "identity"
    std::string why;
    bool Ok() const { return failed.empty(); }
};
// size is the bytes at capsule (a capsule file holds kCapsuleSize). integrityOf gives the
// integrity value of the image at an image offset (the firmware keeps it between calls).
CapsuleVerdict JudgeCapsule(const uint8_t *capsule, size_t size,
                            const std::function<uint64_t(uint16_t imageOffset)> &integrityOf);
CapsuleVerdict JudgeCapsule(const uint8_t *capsule, size_t size);

}  // namespace sim
