// Private audio from a dispatcher to one radio: who whispers to whom, kept in the two
// sessions, and what each side is told.
#pragma once

#include <string_view>

#include "core/session.h"

namespace qv::dispatch {

// The dispatcher whispers to `radio` from now on, and no longer to the radio before it.
void whisper_begin(DispatcherSession& d, RadioSession& radio);
// The dispatcher's whisper, if any, ends; its radio hears "whisper_end" with `reason`.
void whisper_end(DispatcherSession& d, std::string_view reason);
// The radio is gone: every dispatcher whispering to it hears so.
void whispers_lost(RadioSession& radio);
// Tells the radio again of every whisper to it, after "tuned" made it forget them.
void retell_whispers(const RadioSession& radio);

}  // namespace qv::dispatch
