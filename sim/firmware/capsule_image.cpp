/*
 * Builds 24 MiB firmware images, wraps them in capsules and checks such capsules. MakeImage lays
 * the version pattern over the whole image first and then writes the identity record, the BSA_
 * block and the record area on top, so that order matters. MakeCapsule copies an image in behind
 * the header space and SealCapsule fills in the header, hashing the image where it lies; a later
 * change to a covered byte needs a new seal. JudgeCapsule reads the same fields back and returns
 * at the first check that fails. Image functions that take a bare pointer expect kImageSize bytes
 * behind it.
 */
#include "sim/firmware/capsule_image.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "sim/le_bytes.h"

namespace sim {

const std::array<uint8_t, 16> kCapsuleGuid = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                              0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
// The volume at 0x990000 starts where the BSA_ region starts, so a block put below region offset
// 0x48 would overwrite its header.
const uint32_t kVolumeHeaderOffsets[5] = {0x800000, 0x990000, 0x9D0000, 0x1700000, 0x14D0000};

uint64_t CapsuleIntegrity(const uint8_t *image) {
    // Eight interleaved 32-bit lanes over 32-byte groups (one 32-bit multiply per word,
    // as cheap in 32-bit code as in 64-bit code), folded into 64 bits at the end.
    uint32_t h0 = 0x811C9DC5u, h1 = 0x050C5D1Fu, h2 = 0x9E3779B9u, h3 = 0x7F4A7C15u, h4 = 0xC2B2AE3Du,
             h5 = 0x27D4EB4Fu, h6 = 0x165667B1u, h7 = 0x85EBCA77u;
    // Read 4 KiB at a time (the covered parts are whole 4 KiB blocks); the lanes are
    // written out, as this loop is the cost of every capsule check. The little-endian
    // 32-bit words come in pairs, as the halves of 64-bit words (half the reads).
    static_assert(kBsaRegionOffset % 0x1000 == 0 && kBsaRegionSize % 0x1000 == 0 && kRecordAreaOffset % 0x1000 == 0 &&
                  kRecordAreaSize % 0x1000 == 0 && kRecordAreaOffset + kRecordAreaSize <= kBsaRegionOffset);
    static_assert(std::endian::native == std::endian::little);
    constexpr uint32_t m = 0x01000193u;
    uint64_t w[512];
    // The areas the updater carries over from the running firmware are not covered.
    for (const ImageRange &r : kIntegrityRanges) {
        // The lanes run on from one range to the next without a restart. Each range is a whole
        // number of blocks, so no copy reaches into a skipped area: the last block of the first
        // range starts at 0x863000 and ends at 0x864000.
        for (uint32_t i = r.offset; i < r.offset + r.size; i += sizeof w) {
            std::memcpy(w, image + i, sizeof w);
            for (const uint64_t *g = w; g != w + 512; g += 4) {
                const uint64_t a = g[0], b = g[1], c = g[2], d = g[3];
                // Bytes 0 to 3 of each 32-byte group go to h0, bytes 4 to 7 to h1 and bytes 28 to
                // 31 to h7. Xor followed by an odd multiplier can be undone modulo 2^32, so a
                // change to a single word always changes its lane, and the fold below carries that
                // into the result.
                h0 = (h0 ^ uint32_t(a)) * m, h1 = (h1 ^ uint32_t(a >> 32)) * m;
                h2 = (h2 ^ uint32_t(b)) * m, h3 = (h3 ^ uint32_t(b >> 32)) * m;
                h4 = (h4 ^ uint32_t(c)) * m, h5 = (h5 ^ uint32_t(c >> 32)) * m;
                h6 = (h6 ^ uint32_t(d)) * m, h7 = (h7 ^ uint32_t(d >> 32)) * m;
            }
        }
    }
    uint64_t out = 0xCBF29CE484222325ull;
    for (uint32_t lane : {h0, h1, h2, h3, h4, h5, h6, h7}) out = (out ^ lane) * 0x100000001B3ull;
    return out;
}

void WriteImage(uint8_t *out, uint8_t version) {
    std::memset(out, 0xFF, 0x800000);
    // Code-like contents from 0x800000 up; below stays erased (outside every region).
    // The word at i is (i * 2654435761) ^ (0x01010101 * version), little-endian (as the
    // host stores it); made 4 KiB at a time.
    static_assert(std::endian::native == std::endian::little);
    // The version byte is repeated in all four bytes, 2 giving 0x02020202, so two versions differ
    // in every byte of the pattern.
    const uint32_t salt = 0x01010101u * version;
    uint32_t block[1024];
    for (uint32_t at = 0x800000; at < kImageSize; at += sizeof block) {
        // x holds the product for the current word. Adding 4 * 2654435761 gives the product for
        // the word 4 bytes on, since both wrap modulo 2^32, and saves a multiplication per word.
        uint32_t x = at * 2654435761u;
        for (uint32_t *w = block; w != block + 1024; ++w, x += 4 * 2654435761u) *w = x ^ salt;
        std::memcpy(out + at, block, sizeof block);
    }
    for (uint32_t fv : kVolumeHeaderOffsets) {
        // Only the signature is filled in; the other header bytes stay 0 and are the same in every
        // version.
        std::memset(out + fv, 0, 0x48);
        std::memcpy(out + fv + 0x28, "_FVH", 4);
    }
}

std::vector<uint8_t> MakeImage(uint8_t version) {
    std::vector<uint8_t> image(kImageSize);
    WriteImage(image.data(), version);
    BootRecord record;
    record.version = version;
    PutBootRecord(image, record);
    // The block below takes 8 + 0x40 = 0x48 bytes, which leaves 0xB8 erased bytes behind it before
    // the pattern resumes. Clearing after PutBsa would wipe the block.
    std::memset(&image[kBsaRegionOffset + 0x1000], 0xFF, 0x100);
    std::vector<uint8_t> bsa(0x40);
    for (size_t i = 0; i < bsa.size(); ++i) bsa[i] = uint8_t(version + i);
    PutBsa(image, 0x1000, 0x40, bsa);
    PutRecordArea(image, {'$', 'S', 'I', 'A', 1, 0, 0, 0},
                  {MakeRecord("AAAA", "alpha"), MakeRecord("SICF", "sicf-v" + std::to_string(version)),
                   MakeRecord("BBBB", "bravo-12")});
    return image;
}

void PutBootRecord(std::vector<uint8_t> &image, const BootRecord &r) {
    std::vector<uint8_t> rec(111, 0);
    std::memcpy(rec.data(), "$BOOTEFI$", 9);
    rec[11] = r.outdated;
    Put16(&rec[12], r.version);
    // The copies stop one byte short of the 60-byte model and 32-byte customer fields, so the
    // zeroed record keeps a NUL at the end of each. The project code fills its 5 bytes and has no
    // terminator.
    std::memcpy(&rec[14], r.model.data(), std::min<size_t>(r.model.size(), 59));
    std::memcpy(&rec[74], r.customer.data(), std::min<size_t>(r.customer.size(), 31));
    std::memcpy(&rec[106], r.project.data(), std::min<size_t>(r.project.size(), 5));
    for (size_t i = 0; i < rec.size() && r.offset + i < image.size(); ++i) image[r.offset + i] = rec[i];
}

bool ReadBootRecord(const uint8_t *image, BootRecord &r) {
    constexpr uint32_t kTop = kImageSize - 0x100000, kRecord = 111;
    const uint8_t *p = image + kTop, *end = image + kImageSize - kRecord + 1;
    while (p < end) {
        p = static_cast<const uint8_t *>(std::memchr(p, '$', size_t(end - p)));
        if (!p) return false;
        if (std::memcmp(p, "$BOOTEFI$", 9) == 0) break;
        ++p;
    }
    auto text = [](const uint8_t *at, size_t max) {
        return std::string(reinterpret_cast<const char *>(at), strnlen(reinterpret_cast<const char *>(at), max));
    };
    r.offset = uint32_t(p - image);
    r.outdated = p[11];
    r.version = Get16(p + 12);
    r.model = text(p + 14, 60);
    r.customer = text(p + 74, 32);
    // Five bytes are taken without looking for a NUL, so a four-letter code comes back with a NUL
    // as its fifth character and does not equal the four-letter string.
    r.project = std::string(reinterpret_cast<const char *>(p + 106), 5);
    return true;
}

// A default-constructed BootRecord serves as the board's identity, so changing those defaults
// changes which capsules pass. Version, customer and the outdated byte are not compared.
bool IsThisBoard(const BootRecord &r) {
    const BootRecord board;
    return r.project == board.project && r.model == board.model;
}

void RemoveBootRecords(std::vector<uint8_t> &image) {
    // Breaking the first character is enough to hide a marker from ReadBootRecord; the rest of the
    // record stays in place.
    for (uint32_t i = 0x1700000; i + 9 <= kImageSize; ++i)
        if (image[i] == '$' && std::memcmp(&image[i], "$BOOTEFI$", 9) == 0) image[i] = 'X';
}

void PutBsa(std::vector<uint8_t> &image, uint32_t at, uint32_t length, const std::vector<uint8_t> &data) {
    uint8_t *p = &image[kBsaRegionOffset + at];
    std::memcpy(p, "BSA_", 4);
    Put32(p + 4, length);
    // The length field is written as given and need not match data.size(). The copy is bounded by
    // the end of the image, not by the end of the BSA_ region.
    for (size_t i = 0; i < data.size() && kBsaRegionOffset + at + 8 + i < image.size(); ++i) p[8 + i] = data[i];
}

Record MakeRecord(const char (&tag)[5], const std::string &data) {
    return Record{Tag(tag), uint32_t(data.size()), std::vector<uint8_t>(data.begin(), data.end())};
}

void PutRecordArea(std::vector<uint8_t> &image, const std::array<uint8_t, 8> &header, const std::vector<Record> &records) {
    uint8_t *area = &image[kRecordAreaOffset];
    // The 0xFF fill also ends the list, as ReadRecords stops at a tag of 0xFFFFFFFF.
    std::memset(area, 0xFF, kRecordAreaSize);
    std::memcpy(area, header.data(), 8);
    uint32_t p = 8;
    for (const Record &r : records) {
        // Five data bytes such as "alpha" are padded to 8, so a first record at 8 puts the next
        // one at 8 + 8 + 8 = 24.
        const uint32_t padded = (uint32_t(r.data.size()) + 3) & ~3u;
        // The first record that does not fit ends the writing, even if a later one is small
        // enough.
        if (p + 8 + padded > kRecordAreaSize) break;
        Put32(area + p, r.tag);
        // The step to the next record comes from data.size(), while ReadRecords steps by this
        // length field. A record whose two sizes pad differently makes the reader lose its place.
        Put32(area + p + 4, r.length);
        std::memset(area + p + 8, 0, padded);
        std::memcpy(area + p + 8, r.data.data(), r.data.size());
        p += 8 + padded;
    }
}

std::vector<Record> ReadRecords(const uint8_t *area) {
    std::vector<Record> out;
    uint64_t p = 8;
    while (p + 8 <= kRecordAreaSize) {
        const uint32_t tag = Get32(area + p), length = Get32(area + p + 4);
        if (tag == 0xFFFFFFFF) break;
        // The sum is made in 64 bits because a length of 0xFFFFFFFF plus 3 would wrap to 2 in 32
        // bits and pass the bounds check as an empty record.
        const uint64_t whole = 8 + ((uint64_t(length) + 3) & ~uint64_t(3));
        if (p + whole > kRecordAreaSize) break;
        out.push_back(Record{tag, length, std::vector<uint8_t>(area + p + 8, area + p + 8 + length)});
        p += whole;
    }
    return out;
}

// imageOffset must be at least 44, where the integrity value ends, or the header fields land in
// the image.
void SealCapsule(std::vector<uint8_t> &c, uint16_t imageOffset) {
    std::memset(c.data(), 0, imageOffset);
    std::memcpy(c.data(), kCapsuleGuid.data(), 16);
    Put32(&c[16], kCapsuleHeaderSize);
    // The size field is the constant even when a larger imageOffset has made the file longer.
    Put32(&c[24], kCapsuleSize);
    c[28] = uint8_t(imageOffset);
    c[29] = uint8_t(imageOffset >> 8);
    std::memcpy(&c[kIntegrityTagOffset], "QINT", 4);
    const uint64_t h = CapsuleIntegrity(&c[imageOffset]);
    for (int i = 0; i < 8; ++i) c[kIntegrityValueOffset + i] = uint8_t(h >> (8 * i));
}

void MakeCapsule(const std::vector<uint8_t> &image, std::vector<uint8_t> &c, uint16_t imageOffset) {
    // An offset of 0x2000 gives a file of 0x1802000 bytes, while one below 0x1000 keeps the
    // standard size with zeros after the image.
    c.assign(std::max<size_t>(kCapsuleSize, size_t(imageOffset) + kImageSize), 0);
    std::memcpy(&c[imageOffset], image.data(), std::min<size_t>(image.size(), kImageSize));
    SealCapsule(c, imageOffset);
}

std::vector<uint8_t> MakeCapsule(const std::vector<uint8_t> &image, uint16_t imageOffset) {
    std::vector<uint8_t> c;
    MakeCapsule(image, c, imageOffset);
    return c;
}

bool ReadCapsuleHeader(const uint8_t *d, size_t size, CapsuleInfo &info) {
    // 44 is the end of the last field read, the 8-byte integrity value at 36. True means only that
    // the fields could be read; their values are left for the caller to judge.
    if (size < 44) return false;
    info.guidOk = std::memcmp(d, kCapsuleGuid.data(), 16) == 0;
    info.headerSize = Get32(d + 16);
    info.flags = Get32(d + 20);
    info.capsuleSize = Get32(d + 24);
    info.imageOffset = uint16_t(d[28] | d[29] << 8);
    info.hasIntegrity = std::memcmp(d + kIntegrityTagOffset, "QINT", 4) == 0;
    info.integrity = 0;
    for (int i = 7; i >= 0; --i) info.integrity = info.integrity << 8 | d[kIntegrityValueOffset + i];
    return true;
}

CapsuleVerdict JudgeCapsule(const uint8_t *c, size_t size, const std::function<uint64_t(uint16_t)> &integrityOf) {
    CapsuleInfo info;
    char text[128];
    if (!ReadCapsuleHeader(c, size, info)) return {"header", "too short for a capsule header"};
    if (!info.guidOk) return {"header", "not the capsule GUID of this board"};
    if (info.headerSize != kCapsuleHeaderSize) {
        std::snprintf(text, sizeof text, "header size 0x%X, not 0x%X", info.headerSize, kCapsuleHeaderSize);
        return {"header", text};
    }
    if (info.imageOffset > kCapsuleHeaderSize) {
        std::snprintf(text, sizeof text, "image offset 0x%X lies past the header", info.imageOffset);
        return {"header", text};
    }
    // With the offset at most 0x1000 and at least 0x1801000 bytes present, the whole image lies
    // inside the buffer. The hash and the record search below rely on this, so both checks must
    // stay ahead of them.
    if (info.capsuleSize != kCapsuleSize || size < kCapsuleSize) {
        std::snprintf(text, sizeof text, "capsule size 0x%X, not 0x%X", info.capsuleSize, kCapsuleSize);
        return {"size", text};
    }
    if (!info.hasIntegrity) return {"integrity", "no integrity value in the header"};
    if (integrityOf(info.imageOffset) != info.integrity) return {"integrity", "the image does not match its integrity value"};
    BootRecord record;
    if (!ReadBootRecord(c + info.imageOffset, record)) return {"identity", "the image has no identity record"};
    if (!IsThisBoard(record))
        return {"identity", "the image is for project " + record.project + ", model " + record.model + ", not this board"};
    return {};
}

CapsuleVerdict JudgeCapsule(const uint8_t *c, size_t size) {
    return JudgeCapsule(c, size, [c](uint16_t at) { return CapsuleIntegrity(c + at); });
}

std::string GuidString(const uint8_t *g) {
    char s[40];
    // The first three groups are little-endian numbers and the last eight bytes print in memory
    // order: leading bytes 01 02 03 04 appear as 04030201.
    std::snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Get32(g), g[4] | g[5] << 8,
                  g[6] | g[7] << 8, g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return s;
}

}  // namespace sim
