#include "itembridge/groups/cpu_tuning.h"

bool ReadOcCapabilities(uint8_t domain, OcCapabilities *caps) {
    *caps = OcCapabilities{};
    caps->domain = domain;
    uint32_t completion = kOcNoCompletion;
    const uint32_t result = OcGetCapabilities(caps, &completion);
    return OcAccepted(result, completion);
}

bool ReadVf(uint8_t domain, VfItem *item) {
    *item = VfItem{};
    item->domain = domain;
    item->selector = 0;
    uint32_t completion = kOcNoCompletion;
    const uint32_t result = OcGetVfItem(item, &completion);
    return OcAccepted(result, completion);
}

bool WriteVf(const VfItem &item) {
    uint32_t completion = kOcNoCompletion;
    const uint32_t result = OcSetVfItem(item, &completion);
    return OcAccepted(result, completion);
}
