// Native tests only: puts the library back into its just-loaded state.
#include "acpi/acpi.h"
#include "flashkit/internal.h"

namespace flashkit {

void ResetForTests() {
    ResetCallState();
    ResetTransportForTests();
    ResetPlanForTests();
    ResetDigestForTests();
    AcpiResetForTests();
    FLUP_caller_id = 0xFFFFFFFF;
    FLUP_block_count = 0;
    FLUP_message[0] = '\0';
}

}  // namespace flashkit
