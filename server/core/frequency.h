// A channel's frequency as text: the form "tuned" shows and the forms "tune" accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::dispatch {

// A frequency as the radio shows it: whole megahertz, a dot, three kHz digits (106900 gives
// "106.900", 92600 "92.600"). "tuned" carries this form, and the radio sends it back in "tune".
std::string display_freq(int64_t khz);

// A "tune" frequency: 1 to 7 decimal digits of kHz, or the display form (1 to 4 digits of
// megahertz, a dot and exactly three digits of kHz), and nothing else.
std::optional<int64_t> parse_freq(std::string_view text);

}  // namespace qv::dispatch
