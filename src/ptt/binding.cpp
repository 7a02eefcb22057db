/*
 * Reads talk-key bindings from JSON, writes them back and checks which ones may be installed. Both
 * readers end in the same member scan or array reader, which checks the kind and the code and
 * returns a refusal text on failure; the text reader passes on raw members so that repeated ones
 * are still visible. Reading does not apply the range rule, so a caller that needs it must use
 * check_binding_range() separately.
 */
#include "ptt/binding.h"

#include <vector>

#include "shell/command.h"
#include "shell/json_text.h"

namespace qv::ptt {
namespace {

constexpr const char* kExpected = "adjacently tagged enum Binding";

using Member = std::pair<std::string, nlohmann::json>;

shell::Result<BindingKind> read_kind(const nlohmann::json& v) {
  if (!v.is_string()) {
    return shell::error("invalid type: " + shell::describe_json(v) +
                        ", expected variant identifier");
  }
  return parse_binding_kind(v.get_ref<const std::string&>());
}

shell::Result<uint32_t> read_code(const nlohmann::json& v) {
  // nlohmann::json parses a non-negative integer as unsigned, so 84 passes here and 4294967296,
  // one above the 32-bit limit, is refused.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n <= 0xFFFFFFFFu) return static_cast<uint32_t>(n);
    return shell::error("invalid value: integer `" + std::to_string(n) + "`, expected u32");
  }
  // In parsed text only a negative integer such as -1 gets here; 84.0 is a float and is refused
  // below by type.
  if (v.is_number_integer()) {
    return shell::error("invalid value: integer `" + std::to_string(v.get<int64_t>()) +
                        "`, expected u32");
  }
  return shell::error("invalid type: " + shell::describe_json(v) + ", expected u32");
}

shell::Result<Binding> make(const nlohmann::json& kind, const nlohmann::json& code) {
  // The kind is checked first, so when both are wrong its error is the one returned.
  auto k = read_kind(kind);
  if (!k) return shell::error(k.error());
  auto c = read_code(code);
  if (!c) return shell::error(c.error());
  return Binding{*k, *c};
}

// Scans an object's members in order: the first relevant one (`kind` or `code`) is kept,
// the second completes the binding, and any later relevant one is a duplicate.
shell::Result<Binding> from_members(const std::vector<Member>& members) {
  const nlohmann::json* kind = nullptr;
  const nlohmann::json* code = nullptr;
  std::optional<shell::Result<Binding>> result;
  for (const auto& [key, value] : members) {
    if (key != "kind" && key != "code") continue;
    // The third relevant member lands here: kind, code, kind gives a duplicate `kind` once the
    // first two have proved valid.
    if (result) return shell::error("duplicate field `" + key + "`");
    const nlohmann::json*& slot = key == "kind" ? kind : code;
    if (slot != nullptr) return shell::error("duplicate field `" + key + "`");
    slot = &value;
    if (key == "kind") {
      // The variant is read as soon as it is seen.
      auto k = read_kind(value);
      // A bad kind is thus reported ahead of a missing code; a lone bad code is reported as a
      // missing kind, since only make() reads the code.
      if (!k) return shell::error(k.error());
    }
    if (kind != nullptr && code != nullptr) {
      result = make(*kind, *code);
      if (!*result) return *result;
    }
  }
  if (result) return *result;
  if (kind != nullptr) return shell::error("missing field `code`");
  return shell::error("missing field `kind`");
}

shell::Result<Binding> from_array(const nlohmann::json& array) {
  if (array.size() < 2) {
    return shell::error("invalid length " + std::to_string(array.size()) + ", expected " +
                        kExpected);
  }
  if (array.size() > 2) {
    return shell::error("invalid length " + std::to_string(array.size()) +
                        ", expected fewer elements in array");
  }
  // Position decides the meaning: ["key",84] is the kind, then the code.
  return make(array[0], array[1]);
}

shell::Result<Binding> from_other(const nlohmann::json& value) {
  return shell::error("invalid type: " + shell::describe_json(value) + ", expected " + kExpected);
}

}  // namespace

std::string_view binding_kind_name(BindingKind kind) {
  return kind == BindingKind::mouse ? "mouse" : "key";
}

shell::Result<BindingKind> parse_binding_kind(std::string_view text) {
  if (text == "key") return BindingKind::key;
  if (text == "mouse") return BindingKind::mouse;
  return shell::error("unknown variant `" + std::string(text) + "`, expected `key` or `mouse`");
}

shell::Result<Binding> binding_from_json_value(const nlohmann::json& value) {
  if (value.is_object()) {
    // nlohmann::json keeps object keys sorted and unique, so `code` comes before `kind` and no
    // duplicate can reach the scan from here.
    std::vector<Member> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), *it);
    return from_members(members);
  }
  if (value.is_array()) return from_array(value);
  return from_other(value);
}

shell::Result<Binding> binding_from_json_text(std::string_view text) {
  auto value = shell::parse_json(text);
  if (value.is_discarded()) return shell::error("the text is not valid JSON");
  if (!value.is_object()) return binding_from_json_value(value);
  // The parsed object has already lost repeated members and the written order, so the text is read
  // again for them.
  auto raw = shell::raw_object_members(text);
  if (!raw) return shell::error(raw.error());
  std::vector<Member> members;
  for (const auto& m : *raw) members.emplace_back(m.key, shell::parse_json(m.value));
  return from_members(members);
}

void write_binding_json(Binding binding, std::string& out) {
  out += "{\"kind\":\"";
  // Either name is plain letters, so no JSON escaping is needed.
  out += binding_kind_name(binding.kind);
  out += "\",\"code\":";
  out += std::to_string(binding.code);
  out += '}';
}

std::string binding_json(Binding binding) {
  std::string out;
  write_binding_json(binding, out);
  return out;
}

nlohmann::json binding_to_json_value(Binding binding) {
  // The code is stored as unsigned, which read_code() requires when the value is read back.
  return nlohmann::json{{"kind", binding_kind_name(binding.kind)}, {"code", binding.code}};
}

shell::Result<Binding> check_binding_range(Binding binding) {
  if (binding.kind == BindingKind::key) {
    // Key 255 passes, while keys 0 and 256 are refused.
    if (binding.code >= 1 && binding.code <= 255) return binding;
    return shell::error("virtual-key code " + std::to_string(binding.code) + " is out of range");
  }
  if (binding.code == 1 || binding.code == 2) return binding;
  return shell::error("mouse button " + std::to_string(binding.code) +
                      " is not bindable; only 1 (button 4) and 2 (button 5) are");
}

}  // namespace qv::ptt
