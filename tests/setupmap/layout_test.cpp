// GetLayout and the five generated tables as the driver carries them.
#include <gtest/gtest.h>

#include <cstring>

#include "layout_check.h"
#include "setupmap/layout_tables.h"
#include "setupmap/setup_layout.h"

namespace {

// One variable and what its table must hold: the number of rows, the byte just past the last
// field, and the name of the first field.
struct KindCase {
  const char *variable;
  unsigned kind;
  unsigned entries;
  uint64_t bytes;
  const char *first;
};

// The entries add up to 2396 + 638 + 53 + 1000 + 1697 = 5784, the total that the back-to-back test
// below uses. A changed definition needs both places updated.
const KindCase kKinds[] = {
    {"Setup", 0, 2396, 3311, "Numlock"},
    {"CpuSetup", 1, 638, 851, "CpuSetupRevision"},
    {"MeSetup", 2, 53, 55, "MeSetupRevision"},
    {"SaSetup", 3, 1000, 1132, "SaSetupRevision"},
    {"PchSetup", 4, 1697, 1940, "PchSetupRevision"},
};

class KindTest : public testing::TestWithParam<KindCase> {};

TEST_P(KindTest, GetLayoutAnswersCountAndTableThatObeyTheRules) {
  const KindCase &c = GetParam();
  // GetLayout also returns EFI_SUCCESS for kinds it does not know, so the status alone proves
  // nothing. These start values show whether the outputs were really written.
  UINT16 count = 0xBEEF;
  const SETUP_LAYOUT_ENTRY *table = nullptr;
  ASSERT_EQ(GetLayout(static_cast<UINT8>(c.kind), &count, &table), EFI_SUCCESS);
  ASSERT_EQ(count, c.entries);
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table[0].Name, c.first);
  EXPECT_EQ(table[0].Offset, 0u);
  EXPECT_EQ(table[0].Size, 1u);
  // With no gaps or overlaps, the end of the last row is the size of the whole variable. For
  // MeSetup the last field sits at 54 with size 1, which gives 55.
  EXPECT_EQ(table[count - 1].Offset + table[count - 1].Size, c.bytes);
  std::vector<std::string> bad = LayoutRuleViolations(table, count);
  EXPECT_TRUE(bad.empty()) << c.variable << ": " << bad.size() << " violations, first: " << (bad.empty() ? "" : bad[0]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase> &i) { return std::string(i.param.variable); });

// Fields the plug-in and other firmware code rely on, and rows that show the forms.
struct RowCase {
  const char *label;
  unsigned kind;
  const char *name;
  uint64_t offset;
  uint64_t size;
};

// Labels must be unique because they become the test names. Some of them count ports from 1 while
// the array index counts from 0: PchHotPlug6 is PcieRootPortHotPlug[5], at 0x53 + 5 = 0x58.
const RowCase kRows[] = {
    {"SetupFastBoot", 0, "FastBoot", 0x0001, 1},
    {"SetupProfileName0", 0, "SaveSetupProfileName[0]", 46, 2},
    {"SetupProfileName1", 0, "SaveSetupProfileName[1]", 48, 2},
    {"SetupPciExpNative", 0, "PciExpNative", 0x0051, 1},
    {"SetupNativeAspm", 0, "NativeAspmEnable", 0x0052, 1},
    {"SetupBootModeAfterG3", 0, "BootModeAfterG3", 0x0CD6, 1},
    {"CpuSpeedStep", 1, "EnableGv", 0x0A, 1},
    {"CpuCStates", 1, "EnableCx", 0x15, 1},
    {"CpuPkgCStateLimit", 1, "PkgCStateLimit", 0x4C, 1},
    {"CpuStateRatio0", 1, "StateRatio[0]", 130, 1},
    {"MeCseDataResilienceLast", 2, "CseDataResilience", 54, 1},
    {"SaPegAspm", 3, "PegAspm[0]", 0x49, 1},
    {"SaDmiGen3Aspm", 3, "DmiGen3Aspm", 0xAD, 1},
    {"SaDmiGen3AspmControl", 3, "DmiGen3AspmControl", 0xAE, 1},
    {"SaIbeccErrInjAddress", 3, "IbeccErrInjAddress", 1064, 8},
    {"SaIbeccErrInjMask", 3, "IbeccErrInjMask", 1072, 8},
    {"PchRootPortDid", 4, "RootPortDid", 3, 2},
    {"PchUsbHsPort0", 4, "PchUsbHsPort[0]", 41, 1},
    {"PchHotPlug1", 4, "PcieRootPortHotPlug[0]", 0x53, 1},
    {"PchHotPlug6", 4, "PcieRootPortHotPlug[5]", 0x58, 1},
    {"PchRootPortAspm", 4, "PcieRootPortAspm[0]", 0x11C, 1},
    {"PchDmiAspm", 4, "PchDmiAspm", 0x518, 1},
};

class RowTest : public testing::TestWithParam<RowCase> {};

TEST_P(RowTest, FieldSitsAtItsOffset) {
  const RowCase &c = GetParam();
  // The status is not checked here. If GetLayout left the outputs alone, count would stay 0, the
  // loop would not run, and the test would fail on the null found.
  UINT16 count = 0;
  const SETUP_LAYOUT_ENTRY *t = nullptr;
  GetLayout(static_cast<UINT8>(c.kind), &count, &t);
  const SETUP_LAYOUT_ENTRY *found = nullptr;
  // Searches by offset and not by name, so that a shifted layout reports which field now sits
  // there. KindTest checks that rows do not overlap, so at most one row can match.
  for (unsigned i = 0; i < count; ++i)
    if (t[i].Offset == c.offset) found = &t[i];
  ASSERT_NE(found, nullptr) << "no field starts at " << c.offset;
  EXPECT_STREQ(found->Name, c.name);
  EXPECT_EQ(found->Size, c.size);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<RowCase> &i) { return std::string(i.param.label); });

TEST(GetLayout, OtherKindsLeaveTheOutputsAlone) {
  // 5 is the first value after the last kind, while 0x7F and 0xFF are the largest signed and
  // unsigned bytes.
  for (unsigned kind : {5u, 6u, 0x7Fu, 0xFFu}) {
    UINT16 count = 0x1234;
    const SETUP_LAYOUT_ENTRY *table = reinterpret_cast<const SETUP_LAYOUT_ENTRY *>(0x5678);
    EXPECT_EQ(GetLayout(static_cast<UINT8>(kind), &count, &table), EFI_SUCCESS) << kind;
    EXPECT_EQ(count, 0x1234) << kind;
    EXPECT_EQ(table, reinterpret_cast<const SETUP_LAYOUT_ENTRY *>(0x5678)) << kind;
  }
}

// Calls GetLayout as a caller that passes the kind in a full register does. The wider
// parameter type is the point, so clang's check of the called function's type is off here.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
EFI_STATUS GetLayoutWide(UINT64 kind, UINT16 *count, const SETUP_LAYOUT_ENTRY **table) {
  using Wide = EFI_STATUS(EFIAPI *)(UINT64, UINT16 *, const SETUP_LAYOUT_ENTRY **);
  // The cast changes only how the caller passes the kind. GetLayout still has to take its UINT8
  // from the low byte and ignore the bits above it.
  Wide wide = reinterpret_cast<Wide>(reinterpret_cast<void *>(&GetLayout));
  return wide(kind, count, table);
}

TEST(GetLayout, OnlyTheLowByteOfTheKindCounts) {
  // 0x100 is kind 0, 0xFFFFFF04 kind 4.
  UINT16 count = 0;
  const SETUP_LAYOUT_ENTRY *table = nullptr;
  EXPECT_EQ(GetLayoutWide(0x100, &count, &table), EFI_SUCCESS);
  EXPECT_EQ(count, 2396);
  EXPECT_STREQ(table[0].Name, "Numlock");
  // count still holds 2396 from the call before, so 1697 can only come from a new write.
  EXPECT_EQ(GetLayoutWide(0xFFFFFF04, &count, &table), EFI_SUCCESS);
  EXPECT_EQ(count, 1697);
}

// Walks the tables in storage order, where the end of one table must be the start of the next.
// Kind 3 lies first with 1000 rows, so kind 0 has to begin 1000 rows after gSetupLayoutTables.
TEST(LayoutTables, LieBackToBackInKindOrder30241) {
  const unsigned order[] = {3, 0, 2, 4, 1};
  const char *expectedEnd = reinterpret_cast<const char *>(&gSetupLayoutTables);
  for (unsigned kind : order) {
    UINT16 count = 0;
    const SETUP_LAYOUT_ENTRY *t = nullptr;
    GetLayout(static_cast<UINT8>(kind), &count, &t);
    EXPECT_EQ(reinterpret_cast<const char *>(t), expectedEnd) << "kind " << kind;
    expectedEnd = reinterpret_cast<const char *>(t + count);
  }
  // Besides the total of 5784 rows, this fixes the row size at 64 bytes, because the pointer steps
  // above use the real size of SETUP_LAYOUT_ENTRY.
  EXPECT_EQ(expectedEnd, reinterpret_cast<const char *>(&gSetupLayoutTables) + 5784 * 64);
}

TEST(LayoutTables, LongestNameHas46Characters) {
  size_t longest = 0;
  for (unsigned kind = 0; kind < 5; ++kind) {
    UINT16 count = 0;
    const SETUP_LAYOUT_ENTRY *t = nullptr;
    GetLayout(static_cast<UINT8>(kind), &count, &t);
    // strnlen stops at the end of the name field, so a name without a terminator would count as
    // the full field and fail the comparison below.
    for (unsigned i = 0; i < count; ++i) longest = std::max(longest, strnlen(t[i].Name, sizeof t[i].Name));
  }
  EXPECT_EQ(longest, 46u);
}

// The checker itself must see the faults it is meant to catch.
TEST(LayoutRuleCheck, ReportsBrokenTables) {
  struct Bad {
    const char *label;
    std::vector<SETUP_LAYOUT_ENTRY> rows;
  };
  // Each table is small and breaks a rule on purpose. In "gap", A ends at 1 but B starts at 2; in
  // "split", A[1] has the right index and offset but B stands between the elements. The test asks
  // only that something is reported, not which message.
  const Bad cases[] = {
      {"gap", {{"A", 0, 1}, {"B", 2, 1}}},
      {"overlap", {{"A", 0, 2}, {"B", 1, 1}}},
      {"size3", {{"A", 0, 3}}},
      {"duplicate", {{"A", 0, 1}, {"A", 1, 1}}},
      {"digitFirst", {{"9A", 0, 1}}},
      {"dot", {{"A.B", 0, 1}}},
      {"indexGap", {{"A[0]", 0, 1}, {"A[2]", 1, 1}}},
      {"notFromZero", {{"A[1]", 0, 1}}},
      {"mixedSizes", {{"A[0]", 0, 1}, {"A[1]", 1, 2}}},
      {"split", {{"A[0]", 0, 1}, {"B", 1, 1}, {"A[1]", 2, 1}}},
  };
  for (const Bad &b : cases)
    EXPECT_FALSE(LayoutRuleViolations(b.rows.data(), static_cast<unsigned>(b.rows.size())).empty()) << b.label;
  // The counterpart to the broken tables: a checker that complained about everything would fail
  // here. The offsets follow from the sizes: 0 + 1 = 1, 1 + 2 = 3, 3 + 2 = 5.
  const SETUP_LAYOUT_ENTRY good[] = {{"A", 0, 1}, {"B[0]", 1, 2}, {"B[1]", 3, 2}, {"C", 5, 8}};
  EXPECT_TRUE(LayoutRuleViolations(good, 4).empty());
}

}  // namespace
