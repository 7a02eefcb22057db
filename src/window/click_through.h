// Click-through outside the radio. A window that shapes its own input takes the mouse over the
// radio's outline only, as the front end reports it; for any other window the thread
// "overlay-cursor" compares the cursor with the hit rectangle every 16 ms and lets the mouse
// through the whole window outside it.
#pragma once

#include <cstdint>
#include <stop_token>

#include "shell/app.h"

namespace qv {

// The last click-through value applied successfully: 0 off, 1 on, 255 none yet.
uint8_t click_through_applied();

// Sets the window's click-through; on success remembers the value.
shell::Status set_click_through_impl(shell::Window& window, bool ignore);

// Whether the overlay should let the mouse through now: hidden, or the cursor outside the active
// rectangle. A failing query makes the window take the mouse.
bool wants_click_through(shell::App& app, shell::Window& window);

// One pass of the cursor thread: applies a changed value. Returns false when applying it failed
// (logged), so the caller pauses before the next pass.
bool cursor_pass(shell::App& app);

// Whether click-through needs the cursor thread: the overlay's window cannot shape its input.
bool needs_cursor_thread(shell::App& app);

// Where the overlay's window shapes its input: gives it the stored outline (the whole window
// when none is stored). Elsewhere nothing is done.
shell::Status apply_hit_outline(shell::App& app);

// Body of "overlay-cursor": a pass every 16 ms, 500 ms more after a failed change, until `stop`
// is requested (never, for the thread that set-up starts).
void overlay_cursor_thread(shell::App& app, std::stop_token stop = {});

}  // namespace qv
