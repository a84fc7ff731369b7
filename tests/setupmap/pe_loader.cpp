/*
 * Turns the bytes of a PE32+ file into a runnable image inside this process. ParsePe decodes the
 * headers through a bounds-checked reader and rejects sections that leave the file or the image;
 * LoadedPe::Load runs it first, then copies headers and sections into one anonymous mapping and
 * adds the load offset to the addresses named by the relocation table. Failures return false with
 * the reason in the caller's string, and the header output may be partly filled by then. The
 * mapping belongs to the LoadedPe and goes with its destructor, so pointers into the image must
 * not outlive it.
 */
#include "pe_loader.h"

#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

template <typename T>
bool Read(const std::vector<uint8_t> &f, uint64_t off, T &v) {
  // Testing off first keeps the subtraction from wrapping, which off + sizeof(T) could do for a
  // huge offset. In a 64-byte file a 4-byte read at 60 passes and one at 61 fails, leaving v
  // untouched.
  if (off > f.size() || f.size() - off < sizeof(T)) return false;
  std::memcpy(&v, f.data() + off, sizeof(T));
  return true;
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which ParsePe then reports as having no MZ
  // header.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool ParsePe(const std::vector<uint8_t> &f, PeHeaders &h, std::string &error) {
  uint16_t mz = 0;
  uint32_t lfanew = 0, sig = 0;
  // The comma expression stores the text first and then yields false as the return value.
  if (!Read(f, 0, mz) || mz != 0x5A4D) return error = "no MZ header", false;
  if (!Read(f, 0x3C, lfanew) || !Read(f, lfanew, sig) || sig != 0x00004550) return error = "no PE signature", false;
  // Widened before adding, so an lfanew near 4 GiB cannot wrap to a small offset that passes the
  // bounds checks.
  uint64_t coff = uint64_t(lfanew) + 4;
  uint16_t sections = 0, optSize = 0;
  if (!Read(f, coff, h.machine) || !Read(f, coff + 2, sections) || !Read(f, coff + 16, optSize) ||
      !Read(f, coff + 18, h.characteristics))
    return error = "short COFF header", false;
  uint64_t opt = coff + 20;
  uint32_t rvaCount = 0;
  if (!Read(f, opt, h.magic)) return error = "short optional header", false;
  if (h.magic != 0x20B) return error = "not PE32+", false;
  if (optSize < 112 || !Read(f, opt + 16, h.entryRva) || !Read(f, opt + 24, h.imageBase) ||
      !Read(f, opt + 32, h.sectionAlignment) || !Read(f, opt + 56, h.sizeOfImage) ||
      !Read(f, opt + 60, h.sizeOfHeaders) || !Read(f, opt + 68, h.subsystem) ||
      !Read(f, opt + 70, h.dllCharacteristics) || !Read(f, opt + 108, rvaCount))
    return error = "short optional header", false;
  // Directory entries take 8 bytes each from opt + 112, so entry 1 (imports) sits at 120 and entry
  // 5 (base relocations) at 152. An entry beyond the declared count keeps the value already in h.
  if (rvaCount > 1 && (!Read(f, opt + 120, h.importRva) || !Read(f, opt + 124, h.importSize)))
    return error = "short data directories", false;
  if (rvaCount > 5 && (!Read(f, opt + 152, h.relocRva) || !Read(f, opt + 156, h.relocSize)))
    return error = "short data directories", false;
  uint64_t sec = opt + optSize;
  for (unsigned i = 0; i < sections; ++i, sec += 40) {
    PeSection s;
    char name[9] = {};
    if (sec + 40 > f.size()) return error = "short section table", false;
    // An 8-character section name has no terminator in the file; the ninth byte of the buffer
    // supplies it.
    std::memcpy(name, f.data() + sec, 8);
    s.name = name;
    Read(f, sec + 8, s.virtualSize);
    Read(f, sec + 12, s.virtualAddress);
    Read(f, sec + 16, s.rawSize);
    Read(f, sec + 20, s.rawOffset);
    Read(f, sec + 36, s.characteristics);
    // Load copies up to rawSize bytes here and SectionOf spans the larger size, so the larger one
    // has to fit.
    if (uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.rawSize) > h.sizeOfImage)
      return error = "section " + s.name + " outside the image", false;
    if (uint64_t(s.rawOffset) + s.rawSize > f.size()) return error = "section " + s.name + " outside the file", false;
    h.sections.push_back(s);
  }
  if (h.sizeOfHeaders > f.size() || h.sizeOfHeaders > h.sizeOfImage) return error = "bad SizeOfHeaders", false;
  if (h.entryRva >= h.sizeOfImage) return error = "entry point outside the image", false;
  return true;
}

LoadedPe::~LoadedPe() {
  if (base_) munmap(base_, size_);
}

const PeSection *LoadedPe::SectionOf(const void *p) const {
  auto *b = static_cast<const uint8_t *>(p);
  for (const auto &s : headers_.sections)
    if (b >= base_ + s.virtualAddress && b < base_ + s.virtualAddress + std::max(s.virtualSize, s.rawSize)) return &s;
  return nullptr;
}

bool LoadedPe::Load(const std::vector<uint8_t> &f, std::string &error) {
  if (!ParsePe(f, headers_, error)) return false;
  size_ = headers_.sizeOfImage;
  void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return error = "mmap failed", false;
  base_ = static_cast<uint8_t *>(m);
  std::memcpy(base_, f.data(), headers_.sizeOfHeaders);
  for (const auto &s : headers_.sections) {
    // A virtualSize of 0 means the raw size counts. Otherwise raw 0x200 with virtual 0x1A4 copies
    // 0x1A4 bytes and drops the file padding.
    uint32_t n = std::min(s.rawSize, s.virtualSize ? s.virtualSize : s.rawSize);
    std::memcpy(base_ + s.virtualAddress, f.data() + s.rawOffset, n);  // the rest stays zero (.bss)
  }
  // Base relocations: blocks of {page RVA, block size, 16-bit entries type:4 offset:12}.
  uint64_t delta = reinterpret_cast<uint64_t>(base_) - headers_.imageBase;
  if (uint64_t(headers_.relocRva) + headers_.relocSize > size_) return error = "relocations outside the image", false;
  uint32_t pos = 0;
  while (pos + 8 <= headers_.relocSize) {
    uint32_t page, blockSize;
    std::memcpy(&page, base_ + headers_.relocRva + pos, 4);
    std::memcpy(&blockSize, base_ + headers_.relocRva + pos + 4, 4);
    // A size of at least 8 guarantees that pos advances and the loop ends.
    if (blockSize < 8 || blockSize > headers_.relocSize - pos) return error = "bad relocation block", false;
    for (uint32_t e = 8; e + 2 <= blockSize; e += 2) {
      uint16_t entry;
      std::memcpy(&entry, base_ + headers_.relocRva + pos + e, 2);
      unsigned type = entry >> 12;
      uint64_t at = uint64_t(page) + (entry & 0xFFF);
      if (type == 0) continue;  // padding
      if (type != 10) return error = "unsupported relocation type " + std::to_string(type), false;
      if (at + 8 > size_) return error = "relocation outside the image", false;
      uint64_t v;
      std::memcpy(&v, base_ + at, 8);
      v += delta;
      std::memcpy(base_ + at, &v, 8);
      ++relocations_;
    }
    pos += blockSize;
  }
  return true;
}
