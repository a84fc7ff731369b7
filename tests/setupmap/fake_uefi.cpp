/*
 * Stands in for the firmware services that the driver entry calls, and judges afterwards what the
 * entry did with them. The constructor registers the object in gFake, because the service
 * functions have plain C signatures and can reach the scenario only through that pointer. Arrange
 * sets the answers, the entry then calls the fakes, which count and record, and CheckEntry
 * compares the record with the case. One FakeUefi may exist at a time, and it must outlive the
 * entry call.
 */
#include "fake_uefi.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

FakeUefi *gFake = nullptr;  // the one scenario being run

// {F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191}, written out here independently of the driver.
const EFI_GUID kSmmBase2 = {0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};

EFI_STATUS EFIAPI FakeLocateProtocol(const EFI_GUID *protocol, void *, void **interface) {
  ++gFake->locateCalls;
  gFake->locatedGuid = *protocol;
  // The GUID is recorded before this test, so a request for a wrong protocol still shows up in
  // CheckEntry.
  if (!gFake->smmBasePresent || !SameGuid(*protocol, kSmmBase2)) return EFI_NOT_FOUND;
  *interface = &gFake->smmBase;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeInSmm(const EFI_SMM_BASE2_PROTOCOL *, BOOLEAN *inSmram) {
  ++gFake->inSmmCalls;
  *inSmram = gFake->inSmm;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeGetSmstLocation(const EFI_SMM_BASE2_PROTOCOL *, EFI_SMM_SYSTEM_TABLE2 **smst) {
  ++gFake->getSmstCalls;
  if (EFI_ERROR(gFake->getSmstStatus)) return gFake->getSmstStatus;
  *smst = &gFake->smst;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeInstall(EFI_HANDLE *handle, const EFI_GUID *protocol, EFI_INTERFACE_TYPE type, void *interface) {
  // Records the call before *handle is overwritten, so handleIn keeps what the driver passed. A
  // refused installation is recorded too, which is why InstallRefusedStillSucceeds can expect one.
  gFake->installs.push_back({*handle, *protocol, type, static_cast<const SETUP_LAYOUT_PROTOCOL *>(interface)});
  *handle = &gFake->handleTarget;
  return gFake->installStatus;
}

}  // namespace

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

FakeUefi::FakeUefi() {
  gFake = this;
  // Fill every slot with a value that faults if the driver calls a service it should not.
  std::memset(&bootServices, 0xA5, sizeof bootServices);
  std::memset(&smst, 0xA5, sizeof smst);
  // The real entries go in after the fill, which would otherwise wipe them out.
  bootServices.LocateProtocol = FakeLocateProtocol;
  smmBase.InSmm = FakeInSmm;
  smmBase.GetSmstLocation = FakeGetSmstLocation;
  smst.SmmInstallProtocolInterface = FakeInstall;
  systemTable.BootServices = &bootServices;
  systemTable.RuntimeServices = RuntimeServices();
}

FakeUefi::~FakeUefi() { gFake = nullptr; }


void Arrange(FakeUefi &fake, const EntryCase &c) {
  fake.smmBasePresent = c.smmBasePresent;
  fake.inSmm = c.inSmm;
  fake.getSmstStatus = c.getSmstStatus;
  fake.installStatus = c.installStatus;
}

const SETUP_LAYOUT_PROTOCOL *CheckEntry(const FakeUefi &fake, const EntryCase &c, EFI_STATUS status) {
  // {3B423276-EAC6-49A5-BCAE-65CCCA4EA07C}
  const EFI_GUID layoutGuid = {0x3B423276, 0xEAC6, 0x49A5, {0xBC, 0xAE, 0x65, 0xCC, 0xCA, 0x4E, 0xA0, 0x7C}};
  EXPECT_EQ(status, c.expectStatus);
  EXPECT_EQ(fake.locateCalls, 1);
  EXPECT_TRUE(SameGuid(fake.locatedGuid, kSmmBase2));
  EXPECT_EQ(fake.inSmmCalls, c.smmBasePresent ? 1 : 0);
  // SmstUnavailable also expects 1, since the fake counts the call before it returns the error.
  EXPECT_EQ(fake.getSmstCalls, c.smmBasePresent && c.inSmm ? 1 : 0);
  if (!c.expectInstalled) {
    EXPECT_TRUE(fake.installs.empty());
    return nullptr;
  }
  EXPECT_EQ(fake.installs.size(), 1u);
  // EXPECT_EQ does not stop the function, so this return keeps installs[0] from being read on an
  // empty vector.
  if (fake.installs.size() != 1) return nullptr;
  const auto &in = fake.installs[0];
  EXPECT_EQ(in.handleIn, nullptr);
  EXPECT_TRUE(SameGuid(in.guid, layoutGuid));
  EXPECT_EQ(in.type, EFI_NATIVE_INTERFACE);
  EXPECT_NE(in.interface, nullptr);
  return in.interface;
}
