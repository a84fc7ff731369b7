// Group 0x10: the request to enter the firmware's setup screens at the next boot and two
// boot options of the "Setup" variable.
#include "itembridge/framework/item_ids.h"
#include "itembridge/firmware/mailbox.h"
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"

namespace {

using namespace item_id;

// Bit 0 of the first byte of "OsIndications": boot into the firmware's user interface.
constexpr uint32_t kBootToFwUi = 0x01;

// Write-only: every set requests entry to the firmware setup at the next boot, keeping
// the other request bits of its field. Nothing clears the request.
class C_ENTER_BIOS_SETTING_ITEM : public C_ITEM {
public:
    C_ENTER_BIOS_SETTING_ITEM(const ITEM_DESCRIPTOR *descriptor, const VAR_FIELD *field)
        : C_ITEM(descriptor), field_(field) {}

    void SetItem(ITEM_STATUS *pStatus) override {
        const VAR_FIELD &field = *field_;
        // A failed read is no value: merging the bit into it would clear the others.
        uint32_t b = 0;
        if (ReadVariableField(field, &b)) {
            SetVariableField(field, (b & 0xFF) | kBootToFwUi);
        }
        pStatus->code = STS_SUCCESS;
    }

private:
    const VAR_FIELD *field_;
};

constexpr VAR_FIELD kOsIndicationsRequest = OsIndicationsField(0, 1);
constexpr VAR_FIELD kFastBoot = SetupField(0x0001, 1);
constexpr VAR_FIELD kBootModeAfterG3 = SetupField(0x0CD6, 1);

const char *const kFastBootOptions[] = {"Disabled", "Auto"};
const char *const kBootAfterG3Options[] = {"Normal Boot", "Fast Boot"};

constexpr uint32_t kBase = catalogue::kGroup10;

const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x100600A0, 0)),
    VariableLink<C_ENTER_BIOS_SETTING_ITEM>(
        kBase + 1, ITEM_DESCRIPTOR{kIdEnterSetup, "Enter Bios Setting", 0, 0, 0, 1, 2, nullptr, 0, 0},
        &kOsIndicationsRequest),
    VariableLink<C_SETUP_ITEM>(kBase + 2,
                               ITEM_DESCRIPTOR{0x10080003, "Fast Boot", 0, 0, 0, 0, 2, kFastBootOptions, 0, 0},
                               &kFastBoot),
    VariableLink<C_SETUP_ITEM>(
        kBase + 3, ITEM_DESCRIPTOR{0x10080004, "Boot mode afer G3", 0, 0, 0, 0, 2, kBootAfterG3Options, 0, 0},
        &kBootModeAfterG3),
};

}  // namespace

const ItemChain kGroup10Chain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0]), 0, 0};
