/*
 * Holds one acceptance rule per known settings key and the values a fresh record starts with.
 * `validate_settings` looks each entry up in the rule table and stops at the first refusal.
 * Defaults do not pass through the rules here, so a change to either must keep the two in
 * agreement.
 */
#include "settings/settings_record.h"

#include <functional>
#include <map>
#include <string>

#include "ptt/binding.h"
#include "shell/json_text.h"

namespace qv::settings {
namespace {

using Rule = std::function<bool(const nlohmann::json&)>;

// Parsed 3 passes, while -3 and 3.0 are refused. A signed C++ integer is refused too, hence the
// `u` suffixes in the defaults.
bool unsigned_integer(const nlohmann::json& v) {
  return v.is_number_unsigned();
}
bool any_string(const nlohmann::json& v) {
  return v.is_string();
}
bool boolean(const nlohmann::json& v) {
  return v.is_boolean();
}

const std::map<std::string, Rule, std::less<>>& rules() {
  static const std::map<std::string, Rule, std::less<>> table{
      {"schema", unsigned_integer},
      {"volume",
       [](const nlohmann::json& v) {
         // Tested first because `get<double>` throws on a value that is not a number.
         if (!v.is_number()) return false;
         double d = v.get<double>();
         return d >= 0.0 && d <= 1.0;
       }},
      {"presetIndex", unsigned_integer},
      {"presetPlan", unsigned_integer},
      {"deviceId", any_string},
      {"fxMode",
       [](const nlohmann::json& v) {
         if (!v.is_string()) return false;
         const auto& s = v.get_ref<const std::string&>();
         return s == "light" || s == "full" || s == "off";
       }},
      {"pttBinding",
       [](const nlohmann::json& v) { return ptt::binding_from_json_value(v).has_value(); }},
      {"toggleShortcut", any_string},
      {"positionLocked", boolean},
      {"cadOrigin", any_string},
      {"setupDone", boolean},
      {"autostart", boolean},
  };
  return table;
}

}  // namespace

// `presetPlan` has a rule but no default, so it is absent from a fresh record.
RadioSettings default_settings() {
  RadioSettings s = nlohmann::json::object();
  s["schema"] = 1u;
  s["volume"] = 0.8;
  s["presetIndex"] = 0u;
  s["deviceId"] = "";
  s["fxMode"] = "light";
  s["pttBinding"] = ptt::binding_to_json_value(ptt::kDefaultBinding);
  s["toggleShortcut"] = kDefaultToggleShortcut;
  s["positionLocked"] = false;
  s["cadOrigin"] = "";
  s["setupDone"] = false;
  s["autostart"] = false;
  return s;
}

// Needs an object, since `key()` throws on array elements. Absent keys are not reported, so a
// partial patch or an empty object passes.
shell::Status validate_settings(const nlohmann::json& object) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto rule = rules().find(it.key());
    if (rule == rules().end() || rule->second(*it)) continue;
    return shell::error("settings: bad value for '" + it.key() + "': " + shell::write_json(*it));
  }
  return {};
}

}  // namespace qv::settings
