// The settings record: one JSON object kept with its keys in ascending byte order, its
// built-in defaults, and the acceptance rule every value passes before it enters the record.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace qv::settings {

// A JSON object (nlohmann's default object type is a sorted map). Keys the host does not
// know stay in it unchanged.
using RadioSettings = nlohmann::json;

inline constexpr const char* kDefaultToggleShortcut = "CommandOrControl+Shift+R";

// The eleven defaults, built afresh on every call.
RadioSettings default_settings();

// Checks every entry of `object` in key order; the first refused one gives
// "settings: bad value for '<key>': <value as compact JSON>". Changes nothing.
shell::Status validate_settings(const nlohmann::json& object);

}  // namespace qv::settings
