// The talk-key binding: a keyboard key or a side mouse button, its JSON form, the range
// rule for installable bindings and the packed 64-bit form kept in an atomic word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace qv::ptt {

enum class BindingKind : uint32_t { key = 0, mouse = 1 };

struct Binding {
  BindingKind kind = BindingKind::key;
  uint32_t code = 0;
  bool operator==(const Binding&) const = default;
};

inline constexpr Binding kDefaultBinding{BindingKind::key, 84};

// Packed form: bits 32-63 hold the kind number plus 1, bits 0-31 the code; 0 is no binding.
constexpr uint64_t pack_binding(uint32_t kind, uint32_t code) {
  return (static_cast<uint64_t>(kind + 1) << 32) | code;
}
constexpr uint64_t pack_binding(Binding b) {
  return pack_binding(static_cast<uint32_t>(b.kind), b.code);
}
constexpr std::optional<Binding> unpack_binding(uint64_t packed) {
  switch (packed >> 32) {
    case 1:
      return Binding{BindingKind::key, static_cast<uint32_t>(packed)};
    case 2:
      return Binding{BindingKind::mouse, static_cast<uint32_t>(packed)};
    default:
      return std::nullopt;
  }
}

// The JSON name of a kind ("key", "mouse").
std::string_view binding_kind_name(BindingKind kind);
// "key" → key, "mouse" → mouse; another text is refused as an unknown variant.
shell::Result<BindingKind> parse_binding_kind(std::string_view text);

// Reads a binding from a parsed JSON value (objects in their stored order).
shell::Result<Binding> binding_from_json_value(const nlohmann::json& value);
// Reads a binding from JSON text, taking an object's members in their written order with
// duplicates kept (so a repeated `kind` or `code` is refused).
shell::Result<Binding> binding_from_json_text(std::string_view text);

// Appends the compact JSON of a binding, `kind` first: {"kind":"key","code":84}.
void write_binding_json(Binding binding, std::string& out);
std::string binding_json(Binding binding);
// The binding as a JSON object value (inside a sorted record it is written code first).
nlohmann::json binding_to_json_value(Binding binding);

// The range rule: key codes 1-255, mouse codes 1 and 2; else the refusal text.
shell::Result<Binding> check_binding_range(Binding binding);

}  // namespace qv::ptt
