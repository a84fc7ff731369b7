// Group 0x10: the request to enter the firmware's setup screens at the next boot and two
// boot options of the "Setup" variable.
#include "itembridge/firmware/mailbox.h"
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"

namespace {

// Bit 0 of the first byte of "OsIndications": boot into the firmware's user interface.
constexpr uint32_t kBootToFwUi = 0x01;

// Write-only: every set requests entry to the firmware setup at the next boot, keeping
// the other request bits. Nothing clears the request.
class C_ENTER_BIOS_SETTING_ITEM : public C_ITEM {
public:
    explicit C_ENTER_BIOS_SETTING_ITEM(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor) {}

    void SetItem(ITEM_STATUS *pStatus) override {
        const VAR_FIELD field = {kVarOsIndications, kGuidGlobalVariable, 0, 1};
        // A failed read is no value: merging the bit into it would clear the others.
        uint32_t b = 0;
        if (ReadVariableField(field, &b)) {
            SetVariableField(field, (b & 0xFF) | kBootToFwUi);
        }
        pStatus->code = STS_SUCCESS;
    }
};

const char *const kFastBootOptions[] = {"Disabled", "Auto"};
const char *const kBootAfterG3Options[] = {"Normal Boot", "Fast Boot"};

constexpr uint32_t kBase = catalogue::kGroup10;

const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x100600A0, 0)),
    RegisteredLink<C_ENTER_BIOS_SETTING_ITEM>(
        kBase + 1, ITEM_DESCRIPTOR{0x10070002, "Enter Bios Setting", 0, 0, 0, 1, 2, nullptr, 0, 0}),
    RegisteredLink<C_SETUP_ITEM, 1u, 0x0001u>(
        kBase + 2, ITEM_DESCRIPTOR{0x10080003, "Fast Boot", 0, 0, 0, 0, 2, kFastBootOptions, 0, 0}),
    RegisteredLink<C_SETUP_ITEM, 1u, 0x0CD6u>(
        kBase + 3, ITEM_DESCRIPTOR{0x10080004, "Boot mode afer G3", 0, 0, 0, 0, 2, kBootAfterG3Options, 0, 0}),
};

}  // namespace

const ItemChain kGroup10Chain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0])};
