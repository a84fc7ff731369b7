// The firmware variable of the overclocking settings, which the item tests of several
// groups seed and read.
#pragma once

namespace bktest {

inline constexpr const char *kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";

}  // namespace bktest
