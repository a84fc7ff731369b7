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
    ClearBlockCount();
    FLUP_message[0] = '\0';
}

}  // namespace flashkit
