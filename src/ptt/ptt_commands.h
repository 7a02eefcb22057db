// Bodies of the push-to-talk commands and the catalogue of suggested talk keys.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "ptt/ptt_state.h"
#include "shell/app.h"

namespace qv::ptt {

struct PttCatalogEntry {
  Binding binding;
  std::string_view label;
};

inline constexpr std::array<PttCatalogEntry, 7> kPttCatalog{{
    {{BindingKind::key, 84}, "T"},
    {{BindingKind::mouse, 1}, "MOUSE4"},
    {{BindingKind::mouse, 2}, "MOUSE5"},
    {{BindingKind::key, 192}, "` (TILDE)"},
    {{BindingKind::key, 20}, "CAPS"},
    {{BindingKind::key, 45}, "INSERT"},
    {{BindingKind::key, 220}, "\\"},
}};

// `set_ptt_enabled`, `set_ptt_capture_mode`: answer null.
void set_ptt_enabled(shell::App& app, bool enabled);
void set_ptt_capture_mode(shell::App& app, bool enabled);

// `get_ptt_binding`: the installed binding as compact JSON, or "null".
std::string get_ptt_binding(shell::App& app);

// `get_ptt_catalog`: the catalogue as a compact JSON array, `binding` before `label`.
std::string get_ptt_catalog();

}  // namespace qv::ptt
