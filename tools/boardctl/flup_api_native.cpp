// boardctl natively: the update library is linked in.
#include "tools/boardctl/flup_api.h"

namespace boardctl {

bool LoadFlupApi(FlupApi &api, std::string &) {
    api.check = &FLUP_check_bios_image;
    api.update = &FLUP_update_bios_firmware;
    api.getImage = &FLUP_get_bios_image;
    api.callerId = &FLUP_caller_id;
    api.blockCount = &FLUP_block_count;
    api.message = FLUP_message;
    return true;
}

}  // namespace boardctl
