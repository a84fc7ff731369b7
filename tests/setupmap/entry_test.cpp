// The driver entry against fake boot services, SMM base protocol and SMM system table.
#include <gtest/gtest.h>

#include "fake_uefi.h"

extern "C" EFI_STATUS EFIAPI SetupMapEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Runs once for each row of kEntryCases, each time with a new FakeUefi, so call counts and
// recorded installations start from zero.
class EntryTest : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryTest, FollowsTheEntrySteps) {
  const EntryCase &c = GetParam();
  FakeUefi fake;
  Arrange(fake, c);
  EFI_STATUS status = SetupMapEntryPoint(fake.ImageHandle(), &fake.systemTable);

  // Step 1 keeps the handles whatever happens later.
  EXPECT_EQ(gImageHandle, fake.ImageHandle());
  EXPECT_EQ(gST, &fake.systemTable);
  EXPECT_EQ(gBS, &fake.bootServices);
  EXPECT_EQ(gRT, fake.RuntimeServices());
  // CheckEntry returns null both when no installation is expected and when the number of
  // installations is wrong. The ASSERT_NE below therefore has to end the test before GetLayout is
  // read through the pointer.
  const SETUP_LAYOUT_PROTOCOL *installed = CheckEntry(fake, c, status);
  if (c.expectInstalled) {
    EXPECT_EQ(installed, &gSetupLayoutProtocol);
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->GetLayout, &GetLayout);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EntryTest, testing::ValuesIn(kEntryCases),
                         [](const testing::TestParamInfo<EntryCase> &i) { return std::string(i.param.name); });
