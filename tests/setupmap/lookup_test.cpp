// The host lookups over the generated tables, as the simulator and boardctl use them
// (also built 32-bit).
#include <gtest/gtest.h>

#include <cstring>

#include "setupmap/layout_lookup.h"

namespace {

// Names must match exactly, so "setup" is as unknown as an empty name. Unknown names give kind -1
// and size 0.
TEST(SetupLayoutLookup, VariableSizesAndKinds) {
  struct Case { const char *name; int kind; uint32_t size; };
  const Case cases[] = {
      {"Setup", 0, 3311}, {"CpuSetup", 1, 851}, {"MeSetup", 2, 55}, {"SaSetup", 3, 1132}, {"PchSetup", 4, 1940},
      {"setup", -1, 0},   {"SetupLedData", -1, 0}, {"", -1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SetupLayoutKindOf(c.name), c.kind) << c.name;
    EXPECT_EQ(SetupLayoutVariableSize(c.name), c.size) << c.name;
    if (c.kind >= 0) {
      EXPECT_STREQ(SetupLayoutVariableName(static_cast<unsigned>(c.kind)), c.name);
    }
  }
  EXPECT_EQ(SetupLayoutKindOf(nullptr), -1);
  EXPECT_EQ(SetupLayoutVariableName(5), nullptr);
  // Starts at 99 to show that an unknown kind sets the count to 0. GetLayout differs here and
  // leaves its outputs alone.
  uint16_t count = 99;
  EXPECT_EQ(SetupLayoutTable(5, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_NE(SetupLayoutTable(0, nullptr), nullptr);
}

// An offset inside a field gives the field's name plus the distance from its start; the first byte
// gets no suffix. SaveSetupProfileName[0] covers bytes 46 and 47, so 47 becomes "+1", and 1071 is
// 1064 + 7.
TEST(SetupLayoutLookup, NamesTheFieldBehindAVariableItem) {
  struct Case { const char *variable; uint64_t offset; const char *text; };
  const Case cases[] = {
      {"Setup", 0x0001, "Setup.FastBoot"},
      {"Setup", 0x0CD6, "Setup.BootModeAfterG3"},
      {"Setup", 47, "Setup.SaveSetupProfileName[0]+1"},
      {"Setup", 3310, "Setup.SetupVariableEnd"},
      {"CpuSetup", 0x4C, "CpuSetup.PkgCStateLimit"},
      {"SaSetup", 1071, "SaSetup.IbeccErrInjAddress+7"},
      {"PchSetup", 0x58, "PchSetup.PcieRootPortHotPlug[5]"},
      {"PchSetup", 4, "PchSetup.RootPortDid+1"},
      {"MeSetup", 54, "MeSetup.CseDataResilience"},
  };
  for (const Case &c : cases) {
    char text[80];
    EXPECT_TRUE(SetupLayoutFieldName(c.variable, c.offset, text, sizeof text)) << c.text;
    EXPECT_STREQ(text, c.text);
  }
}

TEST(SetupLayoutLookup, RefusesWhatIsNotThere) {
  // The buffer starts with text so that the empty string below proves that a failed lookup clears
  // it.
  char text[80] = "untouched";
  EXPECT_FALSE(SetupLayoutFieldName("Setup", 3311, text, sizeof text));  // one past the end
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(SetupLayoutFieldName("VexaKelvoSetupData", 0, text, sizeof text));
  EXPECT_EQ(SetupLayoutFieldAt("MeSetup", 55), nullptr);
  EXPECT_EQ(SetupLayoutFieldAt("Nope", 0), nullptr);
  // Too small a buffer: nothing written beyond it, and an empty answer.
  char small[12];
  std::memset(small, 'x', sizeof small);
  // Passes 10 although the array has 12 bytes, so small[10] acts as a guard byte that must keep
  // its 'x'.
  EXPECT_FALSE(SetupLayoutFieldName("Setup", 1, small, 10));
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(small[10], 'x');
  char exact[15];  // "Setup.FastBoot" + NUL
  EXPECT_TRUE(SetupLayoutFieldName("Setup", 1, exact, sizeof exact));
  // The text has 6 + 8 = 14 characters and needs 15 bytes with its NUL; with 14 the call must
  // refuse instead of cutting the name short.
  EXPECT_FALSE(SetupLayoutFieldName("Setup", 1, exact, sizeof exact - 1));
}

TEST(SetupLayoutLookup, FindsFieldsByName) {
  const SETUP_LAYOUT_ENTRY *e = SetupLayoutFindField("CpuSetup", "StateRatio[0]");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Offset, 130u);
  // Compares pointers: both lookups must return the same row of the table, not merely equal
  // contents.
  EXPECT_EQ(SetupLayoutFieldAt("CpuSetup", 130), e);
  // An array has no row under its bare name, only one per element, so the index belongs to the
  // name.
  EXPECT_EQ(SetupLayoutFindField("CpuSetup", "StateRatio"), nullptr);
  EXPECT_EQ(SetupLayoutFindField("Setup", "StateRatio[0]"), nullptr);
  // Every field is found at each of its bytes.
  for (unsigned kind = 0; kind < 5; ++kind) {
    // Takes in the inner bytes of wide fields as well: an 8-byte field at 1064 must be found from
    // 1064 to 1071.
    uint16_t count = 0;
    const SETUP_LAYOUT_ENTRY *t = SetupLayoutTable(kind, &count);
    const char *name = SetupLayoutVariableName(kind);
    for (uint16_t i = 0; i < count; ++i)
      for (uint64_t b = 0; b < t[i].Size; ++b)
        ASSERT_EQ(SetupLayoutFieldAt(name, t[i].Offset + b), &t[i]) << name << " " << t[i].Name;
  }
}

}  // namespace
