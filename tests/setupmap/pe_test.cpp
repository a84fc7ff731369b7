// setupmap.efi as built: its PE headers, the view of two outside PE tools, and the
// image itself loaded, relocated and run against fake UEFI and SMM services.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fake_uefi.h"
#include "pe_loader.h"
#include "setupmap/layout_tables.h"

namespace {

constexpr uint32_t kScnExecute = 0x20000000, kScnWrite = 0x80000000;

// Reads and parses the built file anew for each test. A fatal failure in SetUp keeps the test body
// from running, so the tests use headers_ without checking it again.
class SetupmapImage : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(SETUPMAP_EFI)) << SETUPMAP_EFI << " is missing: build setupmap_efi_native64 first";
    file_ = ReadWholeFile(SETUPMAP_EFI);
    std::string error;
    ASSERT_TRUE(ParsePe(file_, headers_, error)) << error;
  }
  const PeSection *Section(const std::string &name) const {
    for (const auto &s : headers_.sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  std::vector<uint8_t> file_;
  PeHeaders headers_;
};

// Runs a shell command and collects its output for the failure message. The result is the exit
// code (127 from the shell when the program is not found), or -1 when the pipe cannot be opened or
// the command ends by a signal.
int RunCommand(const std::string &command, std::string &output) {
  output.clear();
  // The redirection is appended as text, so in a compound command it covers just the last part.
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SetupmapImage, IsAnX64BootServiceDriverWithRelocations) {
  EXPECT_EQ(headers_.machine, 0x8664);
  EXPECT_EQ(headers_.magic, 0x20B);
  EXPECT_EQ(headers_.subsystem, 11);
  EXPECT_TRUE(headers_.characteristics & 0x0002) << "not marked executable";
  EXPECT_FALSE(headers_.characteristics & 0x0001) << "relocations stripped";
  EXPECT_TRUE(headers_.dllCharacteristics & 0x0040) << "not dynamic-base";
  const PeSection *reloc = Section(".reloc");
  ASSERT_NE(reloc, nullptr);
  EXPECT_EQ(headers_.relocRva, reloc->virtualAddress);
  // 12 bytes is an 8-byte block header plus two 16-bit entries: one relocation and one padding
  // entry that keeps the block a multiple of four.
  EXPECT_GE(headers_.relocSize, 12u);
  // The entry point lies in an executable section.
  bool entryInCode = false;
  for (const auto &s : headers_.sections)
    if (headers_.entryRva >= s.virtualAddress && headers_.entryRva < s.virtualAddress + s.virtualSize)
      entryInCode = (s.characteristics & kScnExecute) != 0;
  EXPECT_TRUE(entryInCode);
  // No imports: at most the empty terminating descriptor.
  if (headers_.importSize) {
    for (const auto &s : headers_.sections)
      if (headers_.importRva >= s.virtualAddress && headers_.importRva < s.virtualAddress + s.rawSize) {
        // Turns the RVA into a file offset: an RVA of 0x5010 in a section at 0x5000 with raw
        // offset 0x2400 is found at 0x2410.
        uint32_t at = s.rawOffset + (headers_.importRva - s.virtualAddress);
        ASSERT_LE(at + 20, file_.size());
        for (unsigned i = 0; i < 20; ++i) EXPECT_EQ(file_[at + i], 0) << "import descriptor byte " << i;
      }
  }
}

TEST_F(SetupmapImage, ReadpeParsesItAndSbverifyAcceptsItStripped) {
  std::string out;
  ASSERT_EQ(RunCommand(std::string("readpe -h optional ") + SETUPMAP_EFI, out), 0) << out;
  EXPECT_NE(out.find("PE32+"), std::string::npos) << out;
  // 0xb is 11, the subsystem number that the header test expects.
  EXPECT_NE(out.find("0xb"), std::string::npos) << out;
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's copy.
  std::string stripped = (std::filesystem::temp_directory_path() / ("setupmap-" + std::to_string(getpid()) + ".efi")).string();
  // Strip writes to a separate file, so the built image that the other tests read stays as it was.
  ASSERT_EQ(RunCommand(std::string("x86_64-w64-mingw32-strip -o ") + stripped + " " + SETUPMAP_EFI, out), 0) << out;
  EXPECT_EQ(RunCommand("sbverify --list " + stripped, out), 0) << out;
  std::filesystem::remove(stripped);
}

class LoadedSetupmap : public SetupmapImage, public testing::WithParamInterface<EntryCase> {};

using Entry = EFI_STATUS(__attribute__((ms_abi)) *)(EFI_HANDLE, EFI_SYSTEM_TABLE *);
using WideGetLayout = EFI_STATUS(__attribute__((ms_abi)) *)(UINT64, UINT16 *, const SETUP_LAYOUT_ENTRY **);

TEST_P(LoadedSetupmap, EntryAndGetLayoutWorkInTheImage) {
  const EntryCase &c = GetParam();
  LoadedPe image;
  std::string error;
  ASSERT_TRUE(image.Load(file_, error)) << error;
  ASSERT_NE(reinterpret_cast<uint64_t>(image.Base()), headers_.imageBase) << "loaded at its link address: relocation untested";
  EXPECT_GT(image.RelocationsApplied(), 0u);

  FakeUefi fake;
  Arrange(fake, c);
  Entry entry = reinterpret_cast<Entry>(image.Rva(headers_.entryRva));
  EFI_STATUS status = entry(fake.ImageHandle(), &fake.systemTable);
  const SETUP_LAYOUT_PROTOCOL *protocol = CheckEntry(fake, c, status);
  if (!c.expectInstalled) return;
  ASSERT_NE(protocol, nullptr);

  // The interface and its function pointer point into the image (relocated), and the
  // interface is constant data.
  ASSERT_TRUE(image.Contains(protocol, sizeof *protocol));
  const PeSection *isec = image.SectionOf(protocol);
  ASSERT_NE(isec, nullptr);
  EXPECT_FALSE(isec->characteristics & kScnWrite) << "interface in writable " << isec->name;
  ASSERT_TRUE(image.Contains(reinterpret_cast<const void *>(protocol->GetLayout), 1));
  auto getLayout = reinterpret_cast<WideGetLayout>(reinterpret_cast<void *>(protocol->GetLayout));

  // Every kind answers the host build's table, byte for byte, back to back in the order
  // 3, 0, 2, 4, 1 in one read-only section.
  const unsigned order[] = {3, 0, 2, 4, 1};
  const uint8_t *expectedNext = nullptr;
  for (unsigned kind : order) {
    UINT16 count = 0;
    const SETUP_LAYOUT_ENTRY *table = nullptr;
    ASSERT_EQ(getLayout(kind, &count, &table), EFI_SUCCESS);
    uint16_t hostCount = 0;
    const SETUP_LAYOUT_ENTRY *hostTable = nullptr;
    GetLayout(static_cast<UINT8>(kind), &hostCount, &hostTable);
    ASSERT_EQ(count, hostCount) << "kind " << kind;
    ASSERT_TRUE(image.Contains(table, uint64_t(count) * sizeof *table)) << "kind " << kind;
    const PeSection *tsec = image.SectionOf(table);
    ASSERT_NE(tsec, nullptr);
    EXPECT_FALSE(tsec->characteristics & kScnWrite) << "table of kind " << kind << " in writable " << tsec->name;
    EXPECT_EQ(std::memcmp(table, hostTable, uint64_t(count) * sizeof *table), 0) << "kind " << kind;
    if (expectedNext) {
      EXPECT_EQ(reinterpret_cast<const uint8_t *>(table), expectedNext) << "kind " << kind;
    }
    expectedNext = reinterpret_cast<const uint8_t *>(table + count);
  }

  // Kind 5 leaves the outputs alone; 0x100 in the full register is kind 0.
  UINT16 count = 0x4321;
  const SETUP_LAYOUT_ENTRY *table = reinterpret_cast<const SETUP_LAYOUT_ENTRY *>(&fake);
  EXPECT_EQ(getLayout(5, &count, &table), EFI_SUCCESS);
  EXPECT_EQ(count, 0x4321);
  EXPECT_EQ(table, reinterpret_cast<const SETUP_LAYOUT_ENTRY *>(&fake));
  EXPECT_EQ(getLayout(0x100, &count, &table), EFI_SUCCESS);
  EXPECT_EQ(count, 2396);
  EXPECT_STREQ(table[0].Name, "Numlock");
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, LoadedSetupmap, testing::ValuesIn(kEntryCases),
                         [](const testing::TestParamInfo<EntryCase> &i) { return std::string(i.param.name); });

}  // namespace
