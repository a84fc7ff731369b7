// A small PE32+ loader for tests: checks the headers, maps the sections into fresh
// memory, applies the base relocations and hands out the entry point. Every offset
// read from the file is bounds-checked; a malformed image yields an error text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeSection {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;
};

struct PeHeaders {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t magic = 0;
  uint32_t entryRva = 0;
  uint64_t imageBase = 0;
  uint32_t sectionAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint16_t subsystem = 0;
  uint16_t dllCharacteristics = 0;
  uint32_t importRva = 0, importSize = 0;
  uint32_t relocRva = 0, relocSize = 0;
  std::vector<PeSection> sections;
};

// Parses the headers of a file image; false with a reason on a malformed image.
bool ParsePe(const std::vector<uint8_t> &file, PeHeaders &out, std::string &error);

class LoadedPe {
 public:
  ~LoadedPe();
  // Maps and relocates; false with a reason when the image cannot be loaded.
  bool Load(const std::vector<uint8_t> &file, std::string &error);
  uint8_t *Base() const { return base_; }
  uint64_t Size() const { return size_; }
  const PeHeaders &Headers() const { return headers_; }
  void *Rva(uint32_t rva) const { return base_ + rva; }
  bool Contains(const void *p, uint64_t bytes) const {
    auto *b = static_cast<const uint8_t *>(p);
    return b >= base_ && bytes <= size_ && b - base_ <= static_cast<int64_t>(size_ - bytes);
  }
  const PeSection *SectionOf(const void *p) const;
  unsigned RelocationsApplied() const { return relocations_; }

 private:
  uint8_t *base_ = nullptr;
  uint64_t size_ = 0;
  PeHeaders headers_;
  unsigned relocations_ = 0;
};

std::vector<uint8_t> ReadWholeFile(const std::string &path);
